// One folder of a Maildir store: messages are written under tmp/ and moved into new/ whole, so a
// reader never sees a part of one; a message moved to cur/ carries its flags in its name.
#pragma once

#include <string>

class MaildirFolder {
public:
    explicit MaildirFolder(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const { return m_path; }
    // Creates the folder with its tmp, new and cur (mode 0700) when missing.
    bool create(std::string &error) const;
    // Writes the message and moves it into new/; its full path comes back.
    bool addNew(const std::string &message, std::string &messagePath, std::string &error) const;
    // Moves a message of another folder of the same store into cur/ with the flags ("S" seen).
    bool moveInToCur(const std::string &messagePath, const std::string &flags, std::string &newPath,
                     std::string &error) const;

    // A name no other delivery uses: seconds, microseconds, process, counter and host.
    static std::string uniqueName();

private:
    std::string m_path;
};
