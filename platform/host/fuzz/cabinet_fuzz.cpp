// The cabinet file form from outside (settings files, exported configurations): any text is
// read or refused with the host's error, and what is read writes back to text that reads back
// to the same cabinet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/Cabinet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<HostCabinet> cab;
    try {
        cab = HostCabinet::parse(text);
    } catch (const HostError &e) {
        if (e.code() != hostErrCabinetFormat)
            std::abort();
        return 0;
    }
    std::string once = cab->serialize();
    std::string twice = HostCabinet::parse(once)->serialize();
    if (once != twice)
        std::abort();
    return 0;
}
