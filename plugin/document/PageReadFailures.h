// The pages a text search could not read. A damaged page now and then is passed over; a page the
// host had no memory to read, or a long run of pages that fail one after another (a page tree
// that claims pages it does not hold), means the document's pages cannot be read, and the search
// stops there rather than walk on for hours.
#pragma once

#include "platform/host/HostTypes.h"

class CPageReadFailures {
public:
    // Pages in a row that fail before the document counts as one that cannot be read.
    static constexpr int kLongestRun = 100;

    // Records one page: whether it was read, and the host's error when it was not. False once the
    // search should stop.
    bool Record(bool read, ASErrorCode error) {
        if (read) {
            m_run = 0;
            return true;
        }
        if (error == hostErrNoMemory || ++m_run >= kLongestRun)
            m_unreadable = true;
        return !m_unreadable;
    }
    bool Unreadable() const { return m_unreadable; }

private:
    int m_run = 0;
    bool m_unreadable = false;
};
