// A log that keeps what it is told, so tests can check the messages an operation reports.
#pragma once

#include "lib/core/LogBase.h"

#include <string>
#include <vector>

namespace vorlane::testsupport {

class RecordingLog : public vorlane::LogBase {
public:
    bool logError(const char *text) override
    {
        errors.emplace_back(text ? text : "");
        events.push_back("E:" + errors.back());
        return true;
    }
    // Info lines are kept apart, so the order of events stays errors and data.
    bool logInfo(const char *text) override
    {
        infos.emplace_back(text ? text : "");
        return true;
    }
    bool logData(const char *tag, const char *value) override
    {
        data.push_back(std::string(tag ? tag : "") + "=" + (value ? value : ""));
        events.push_back("D:" + data.back());
        return true;
    }
    bool enterContext(const char *name, bool) override
    {
        contexts.emplace_back(name ? name : "");
        return true;
    }

    bool hasError(const std::string &text) const { return contains(errors, text); }
    bool hasInfo(const std::string &text) const { return contains(infos, text); }
    // tagAndValue is "tag=value".
    bool hasData(const std::string &tagAndValue) const { return contains(data, tagAndValue); }
    bool hasDataTag(const std::string &tag) const
    {
        for (const auto &d : data)
            if (d.rfind(tag + "=", 0) == 0)
                return true;
        return false;
    }
    bool hasContext(const std::string &name) const { return contains(contexts, name); }
    // event is "E:text" or "D:tag=value".
    bool hasEvent(const std::string &event) const { return contains(events, event); }

    // True when any error, info or data line ("tag=value") contains the piece.
    bool mentions(const std::string &piece) const
    {
        for (const auto *v : {&errors, &infos, &data})
            for (const auto &x : *v)
                if (x.find(piece) != std::string::npos)
                    return true;
        return false;
    }

    std::vector<std::string> errors;   // error texts
    std::vector<std::string> infos;    // info texts
    std::vector<std::string> data;     // data lines as "tag=value"
    std::vector<std::string> contexts; // names of the contexts entered
    std::vector<std::string> events;   // errors ("E:text") and data ("D:tag=value") in order

private:
    static bool contains(const std::vector<std::string> &v, const std::string &s)
    {
        for (const auto &x : v)
            if (x == s)
                return true;
        return false;
    }
};

} // namespace vorlane::testsupport
