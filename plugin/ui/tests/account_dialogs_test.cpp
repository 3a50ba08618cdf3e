// The SMTP account dialog's checks, lists and presets, and the mail-client account dialog's
// address rules.
#include "plugin/ui/DlgEnterEmailAddress.h"
#include "plugin/ui/DlgSMTPAccountSettings.h"
#include "plugin/ui/PropPageServer.h"
#include "plugin/ui/tests/SettingsTestSupport.h"

namespace {

using A = CDlgSMTPAccountSettings;
using O = CDlgEnterEmailAddress;

// Each case types all six fields, picks an authentication entry by list index and presses OK. A
// case with a message expects the dialog to stay open and show exactly that one message box. A
// nullptr message expects OK to end the dialog with no box. The first case has every field empty
// yet shows only the port message, so the checks stop at the first problem. A server of one blank
// counts as missing.
TEST(SmtpAccountDialog, EveryMissingFieldKeepsItOpenWithTheFirstProblem) {
    struct Case {
        const char *port, *server, *user, *name, *email, *password;
        int auth; // list index: 0 Auto, 1 Login, 2 None, 3 Plain
        // nullptr means OK is accepted and no box is shown.
        const char *message;
    } cases[] = {
        {"0", "", "", "", "", "", 2,
         "Invalid port number. The default server port numbers is 25 (other popular ports are 465 and 587).\nPlease "
         "contact your ISP for information on SMTP port number."},
        {"25", " ", "jo", "Jo", "jo@example.com", "", 2, "Please specify e-mail server address."},
        {"25", "smtp", "", "Jo", "jo@example.com", "pw", 1, "Please specify user name."},
        {"25", "smtp", "jo", "", "jo@example.com", "pw", 0, "Please your name as it will appear on all outgoing messages."},
        // A server without login: no user name and no name are asked for.
        {"25", "smtp", "", "", "jo@example.com", "", 2, nullptr},
        {"25", "smtp", "jo", "Jo", "", "", 2, "Please specify a \"reply-to\" e-mail address."},
        {"25", "smtp", "jo", "Jo", "jo@example.com", " ", 0, "Please specify a login password."},
        {"25", "smtp", "jo", "Jo", "jo@example.com", "", 3, "Please specify a login password."},
        {"587", "smtp", "jo", "Jo", "jo@example.com", "", 2, nullptr},
        {"x", "smtp", "jo", "Jo", "jo@example.com", "pw", 1, "Please enter an integer."},
    };
    for (const Case &c : cases) {
        // A new recorder for each case, so the messageBox calls compared below belong to this case
        // alone.
        ui::RecordingWindowSystem windows;
        A dialog;
        windows.onModal(A::IDD, [&](ui::DialogModel &d) {
            // Before any typing, the dialog opens with the four authentication entries and None
            // selected in both lists.
            EXPECT_EQ(d.control(A::kAuth).items, (std::vector<std::string>{"Auto", "Login", "None", "Plain"}));
            EXPECT_EQ(selected(d, A::kAuth), "None");
            EXPECT_EQ(selected(d, A::kConnection), "None");
            d.typeText(A::kPort, c.port);
            d.typeText(A::kServer, c.server);
            d.typeText(A::kUser, c.user);
            d.typeText(A::kName, c.name);
            d.typeText(A::kEmail, c.email);
            d.typeText(A::kPassword, c.password);
            d.selectItem(A::kAuth, c.auth);
            d.click(ui::kIdOk);
            // A refused OK leaves the dialog running; the streamed message names the failing case.
            EXPECT_EQ(d.IsRunning(), c.message != nullptr) << (c.message ? c.message : "");
        });
        // When OK was refused, the script returns with the dialog still open, and the run ends as
        // Cancel.
        EXPECT_EQ(dialog.DoModal() == ui::kIdOk, c.message == nullptr);
        EXPECT_EQ(windows.callsStartingWith("messageBox"),
                  c.message ? std::vector<std::string>{std::string("messageBox: ") + c.message} : std::vector<std::string>{});
    }
}

TEST(SmtpAccountDialog, PresetsSetServerPortAndSecurityOnly) {
    ui::RecordingWindowSystem windows;
    // Each preset button with the server name it must fill in.
    const std::pair<int, const char *> presets[] = {
        {A::kGmail, "smtp.gmail.com"}, {A::kHotmail, "smtp-mail.outlook.com"}, {A::kOffice365, "smtp.office365.com"}};
    for (const auto &[button, host] : presets) {
        A dialog;
        dialog.m_user = "jo";
        dialog.m_password = "pw";
        dialog.m_name = "Jo";
        dialog.m_email = "jo@example.com";
        dialog.m_connection = 9; // no such entry: the first one shows
        windows.onModal(A::IDD, [&](ui::DialogModel &d) {
            EXPECT_EQ(selected(d, A::kConnection), "None");
            d.click(button);
            d.click(ui::kIdOk);
        });
        ASSERT_EQ(dialog.DoModal(), ui::kIdOk);
        // Only server, port, connection and auth change; the user, password and email set before
        // opening come back untouched.
        EXPECT_EQ(dialog.m_server, host);
        EXPECT_EQ(dialog.m_port, 587);
        EXPECT_EQ(dialog.m_connection, 2);
        // Auth index 2 is the None entry of the list checked in the previous test.
        EXPECT_EQ(dialog.m_auth, 2);
        EXPECT_EQ(dialog.m_user, "jo");
        EXPECT_EQ(dialog.m_password, "pw");
        EXPECT_EQ(dialog.m_email, "jo@example.com");
    }
}

// Test asks for confirmation only when the fields pass the same checks as OK. The first click,
// with no server, shows the server message. The second click asks the question. The answer queue
// gives OK to the error box and No to the question, so nothing more is recorded before Cancel.
TEST(SmtpAccountDialog, ATestNeedsValidFieldsAndAYes) {
    ui::RecordingWindowSystem windows;
    A dialog;
    // Answers are taken in order, one per message box shown.
    windows.messageBoxAnswers = {hostwin::kIdOk, hostwin::kIdNo};
    windows.onModal(A::IDD, [&](ui::DialogModel &d) {
        d.click(A::kTest); // no server: nothing is asked
        d.typeText(A::kServer, "127.0.0.1");
        d.typeText(A::kUser, "jo");
        d.typeText(A::kName, "Jo");
        d.typeText(A::kEmail, "jo@example.com");
        d.click(A::kTest); // answered No
        d.click(ui::kIdCancel);
    });
    EXPECT_EQ(dialog.DoModal(), ui::kIdCancel);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{
                                 "runModal: 4015", "messageBox: Please specify e-mail server address.",
                                 "messageBox: Do you really want to test your server settings? This operation requires a "
                                 "network connection and make take few seconds to complete."}));
}

// Each case gives the stored address, whether the default-account box is unticked, what is typed,
// the expected message and the stored result. A nullptr result means OK is refused and the dialog
// ends cancelled.
TEST(MailClientAccountDialog, AddressRules) {
    struct Case {
        const char *stored;
        bool untick;
        const char *typed;
        const char *message;
        const char *result;
    } cases[] = {
        {"", false, nullptr, nullptr, ""},
        {"", true, "  ", "Please enter an email address.", nullptr},
        {"", true, "not an address", "Incorrect email address format.", nullptr},
        {"", true, " jo@example.com ", nullptr, "jo@example.com"},
        {"old@example.com", false, nullptr, nullptr, "old@example.com"},
    };
    for (const Case &c : cases) {
        ui::RecordingWindowSystem windows;
        O dialog;
        dialog.m_address = c.stored;
        windows.onModal(O::IDD, [&](ui::DialogModel &d) {
            // An empty stored address opens with the default-account box ticked and the address
            // field disabled; a stored address opens the other way round.
            EXPECT_EQ(d.isChecked(O::kDefaultAccount), std::string(c.stored).empty());
            EXPECT_EQ(d.isEnabled(O::kAddress), !std::string(c.stored).empty());
            if (c.untick) {
                d.click(O::kDefaultAccount);
                EXPECT_TRUE(d.isEnabled(O::kAddress));
            }
            if (c.typed)
                d.typeText(O::kAddress, c.typed);
            d.click(ui::kIdOk);
        });
        EXPECT_EQ(dialog.DoModal() == ui::kIdOk, c.result != nullptr);
        if (c.result) {
            EXPECT_EQ(dialog.m_address, c.result);
            // In every case the default-account flag is set exactly when the stored address is
            // empty, as the first case shows with nothing typed.
            EXPECT_EQ(dialog.m_defaultAccount, std::string(c.result).empty());
        }
        EXPECT_EQ(windows.callsStartingWith("messageBox"),
                  c.message ? std::vector<std::string>{std::string("messageBox: ") + c.message} : std::vector<std::string>{});
    }
}

TEST_F(SettingsTest, TheMailClientAccountReachesTheConfigurationAtOnce) {
    // With this server type, the server page's method-settings button opens the address dialog
    // scripted below.
    config.EmailServerType = 3;
    config.EmailServer.EmailAddressOnBehalf = u"old@example.com";
    // Registered before the sheet runs, so the nested modal run started from the server page finds
    // it.
    windows.onModal(O::IDD, [](ui::DialogModel &d) {
        d.typeText(O::kAddress, "sales@example.com");
        d.click(ui::kIdOk);
    });
    // Cancelling the sheet makes runSheet return false.
    EXPECT_FALSE(runSheet([](CSettingsSheet &s) {
        s.selectItem(hostwin::kSheetTabs, CSettingsSheet::kServerTab);
        EXPECT_EQ(s.server().text(CPropPageServer::kSenderText), "Send from old@example.com");
        s.server().click(CPropPageServer::kMethodSettings);
        EXPECT_EQ(s.server().text(CPropPageServer::kSenderText), "Send from sales@example.com");
        s.click(ui::kIdCancel);
    }));
    // The address typed in the nested dialog stays in the configuration although the sheet was
    // cancelled.
    EXPECT_EQ(config.EmailServer.EmailAddressOnBehalf, CStringW(u"sales@example.com"));
}

} // namespace
