// The messaging profile: where its message store lives, who its user is, what the store
// accepts, and the transport that delivers submitted messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Hands one rendered message (a file) to the mail system: envelope sender and recipients;
// false with the reason when it was not taken.
using MapiDeliveryHandler = std::function<bool(const std::string &messageFile, const std::string &from,
                                               const std::vector<std::string> &recipients, std::string &error)>;

struct MapiProfile {
    std::string name = "Dispatchery";
    std::string storeFolder;     // POSIX path of the Maildir store; empty: no store
    std::string userName;        // the profile user's display name
    std::string userAddress;     // and address; empty: login name at the host name
    uint32_t storeSupportMask = 0x00010000; // STORE_HTML_OK
    MapiDeliveryHandler deliver; // empty: submitted messages cannot leave
};

void MapiSetProfile(const MapiProfile &profile);
MapiProfile MapiGetProfile();
// The user's address of the profile, the default one filled in.
std::string MapiProfileUserAddress(const MapiProfile &profile);
