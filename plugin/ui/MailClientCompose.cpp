#include "plugin/ui/MailClientCompose.h"

#include "plugin/document/RegularExpression.h"
#include "plugin/mailjob/Messenger.h"
#include "plugin/shell/ProcessRunner.h"

namespace {

// The compose program hands the message over and returns; it is not waited for longer.
constexpr uint32_t kComposeWaitMs = 30000;

} // namespace

bool ComposeWithMailClient(const char *to, const char *subject, const char *body) {
    CArray<CStringA> arguments;
    arguments.Add(CStringA("--utf8"));
    arguments.Add(CStringA("--subject"));
    arguments.Add(CStringA(subject));
    arguments.Add(CStringA("--body"));
    arguments.Add(CStringA(body));
    // A text that is no address is left for the user to fill in.
    if (to && IsValidEmailAddressW(CStringW(CStringA(to))))
        arguments.Add(CStringA(to));
    CProcessResult result;
    return RunProgramWithTimeLimit(CMessenger::GetComposeProgram(), arguments, kComposeWaitMs, result) && result.finished &&
           result.exitCode == 0;
}
