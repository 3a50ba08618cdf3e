/*
 * Lays out the settings windows: the sheet, which gets the generic notebook view, the six pages
 * that builder puts on its tabs, and four separate dialogs. Each page builder fills the tab's
 * panel through a FormLayout and ends in finishPage, which gives the panel its sizer inside an
 * 8-pixel margin. Each dialog makes its own FormLayout on the view and ends with a row of buttons
 * and SetSizerAndFit. Drop-down lists are widened before anything is added to a sizer, because
 * their entries come later. None of these windows can be found until RegisterSettingsViews has
 * run.
 */
#include "platform/ui/SettingsViews.h"

#include <wx/listctrl.h>
#include <wx/panel.h>

#include "platform/ui/PropertySheetView.h"

namespace platformui {

namespace {

// Template ids of the windows laid out here.
enum : int {
    // The id of the sheet's template, which is registered with the shared notebook view. The page
    // ids that follow pick the builder for each tab.
    kSettingsSheet = 30001,
    kDescriptionPage = 4036,
    kDocProcessingPage = 4020,
    kServerPage = 107,
    kMessagePage = 4014,
    kExtractionPage = 4013,
    kSecurityPage = 4016,
    kManager = 4035,
    kPasswordPrompt = 4037,
    kSmtpAccount = 4015,
    kOutlookAccount = 4053,
};

// Space in pixels around items inside groups.
constexpr int kGap = 6;
constexpr int kTextWidth = 470; // long labels on the pages break at this width

// Sets the tab panel's sizer but sets no size itself.
void finishPage(FormLayout &f, wxSizer *top) {
    auto *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, 8);
    f.parent()->SetSizer(outer);
}

// Adds the given buttons under the content, then sizes the dialog to fit both.
void finishDialog(FormLayout &f, wxSizer *top, std::initializer_list<int> buttons) {
    auto *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, 10);
    outer->Add(f.buttons(buttons), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    f.view().SetSizerAndFit(outer);
}

// Moves s right by `by` pixels (22 by default) and lets it expand over the rest of the row.
wxSizer *indented(wxSizer *s, int by = 22) {
    auto *r = new wxBoxSizer(wxHORIZONTAL);
    r->AddSpacer(by);
    r->Add(s, 1, wxEXPAND);
    return r;
}

// A height of -1 keeps the control's own height and sets only its minimum width.
void widen(wxWindow *w, int width) { w->SetMinSize(wxSize(width, -1)); }

// Drop-down lists get their entries after they are made: they are given room for them.
void widenChoices(FormLayout &f, std::initializer_list<std::pair<int, int>> widths) {
    for (const auto &[id, width] : widths)
        widen(f.c(id), width);
}

void descriptionPage(FormLayout &f) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *names = f.group("Settings Name and Description");
    names->Add(f.grid({{"Name: ", 4040}, {"Description: ", 4107}}), 0, wxEXPAND | wxALL, kGap);
    top->Add(names, 0, wxEXPAND);
    auto *protection = f.group("Password Protection", wxHORIZONTAL);
    protection->Add(f.label("warning"), 0, wxALL, kGap);
    auto *right = new wxBoxSizer(wxVERTICAL);
    // The note wraps 60 pixels narrower than kTextWidth (470 - 60 = 410), which leaves room for
    // the label to its left in the same box.
    right->Add(f.wrapped("Type a password to prevent unauthorized use of these settings for sending out documents. If a "
                         "password is specified, then user is always prompted to type in a password while attempting to "
                         "use these settings.",
                         kTextWidth - 60),
               0, wxBOTTOM, kGap);
    right->Add(f.c(4095), 0, wxBOTTOM, kGap);
    // Both password fields are in one grid, so their labels line up.
    auto *passwords = f.grid({{"Password:", 4039}, {"Re-type password:", 4041}});
    right->Add(passwords, 0, wxEXPAND);
    protection->Add(right, 1, wxEXPAND | wxALL, kGap);
    top->Add(protection, 0, wxEXPAND | wxTOP, 10);
    finishPage(f, top);
}

void docProcessingPage(FormLayout &f) {
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *how = f.group("Select How To Pre-Process Input Documents");
    how->Add(f.c(4067), 0, wxALL, 3);
    how->Add(f.c(4068), 0, wxALL, 3);
    widen(f.c(4070), 60);
    how->Add(indented(f.row({f.label("Specify number of pages per individual output file:"), f.c(4070), f.label("(pages)")})), 0,
             wxALL, 3);
    how->Add(indented(f.row({f.c(4095), f.c(4013)})), 0, wxALL, 3);
    top->Add(how, 0, wxEXPAND);

    auto *safe = f.group("Specify Safeguards");
    safe->Add(f.c(4071), 0, wxALL, 3);
    // Three columns (label, field, unit) with 4 pixels between rows and 8 between columns.
    auto *range = new wxFlexGridSizer(3, 4, 8);
    // The third value is passed as label's second argument, so the two "(pages)" labels of the
    // same text get 1 and 2.
    for (auto [text, id, nth] : {std::tuple{"Min. allowed number of pages:", 4072, 1}, std::tuple{"Max allowed number of pages:", 4073, 2}}) {
        widen(f.c(id), 60);
        range->Add(f.label(text), 0, wxALIGN_CENTER_VERTICAL);
        range->Add(f.c(id));
        range->Add(f.label("(pages)", nth), 0, wxALIGN_CENTER_VERTICAL);
    }
    safe->Add(indented(range), 0, wxALL, 3);
    widen(f.c(4075), 70);
    safe->Add(f.row({f.c(4074), f.c(4075), f.label("(KBytes)")}), 0, wxALL, 3);
    top->Add(safe, 0, wxEXPAND | wxTOP, 8);

    auto *advanced = f.group("Advanced Options");
    advanced->Add(f.c(4087), 0, wxALL, 3);
    auto *name = new wxBoxSizer(wxHORIZONTAL);
    name->Add(f.label("Use custom name for a file attachment:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
    name->Add(f.c(4088), 1);
    advanced->Add(name, 0, wxEXPAND | wxALL, 3);
    top->Add(advanced, 0, wxEXPAND | wxTOP, 8);
    finishPage(f, top);
}

void serverPage(FormLayout &f) {
    // Widths of the four drop-down lists are set before layout. 4144 gets 290 pixels; the counters
    // 4094, 4140 and 4132 get 80 each.
    widenChoices(f, {{4144, 290}, {4094, 80}, {4140, 80}, {4132, 80}});
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *how = f.group("Select How To Send E-mail Messages");
    how->Add(f.c(4018), 0, wxALL, 3);
    how->Add(indented(f.row({f.label("Send emails:"), f.c(4144), f.c(4120)})), 0, wxALL, 3);
    widen(f.c(4147), 300);
    how->Add(indented(f.row({f.c(4147)})), 0, wxALL, 3);
    auto *warning = new wxBoxSizer(wxHORIZONTAL);
    warning->Add(f.c(4124), 0, wxRIGHT, kGap);
    // The note wraps at kTextWidth - 80 = 390 and takes the rest of the row beside control 4124.
    warning->Add(f.wrapped("Due to Windows security limitations you may be prompted to confirm each outgoing email message. "
                           "Use SMTP e-mail server if you need to send large numbers of emails without user interaction.",
                           kTextWidth - 80),
                 1);
    how->Add(indented(warning), 0, wxALL, 3);
    how->Add(f.c(4019), 0, wxALL, 3);
    top->Add(how, 0, wxEXPAND);

    auto *account = f.group("Internet E-mail (SMTP) Account Settings", wxHORIZONTAL);
    // The list of accounts is at least 330 by 130 pixels. Its group takes proportion 1, so it gets
    // the page's extra height.
    f.c(4035)->SetMinSize(wxSize(330, 130));
    account->Add(f.c(4035), 1, wxEXPAND | wxALL, kGap);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(f.c(4022), 0, wxEXPAND | wxBOTTOM, kGap);
    buttons->Add(f.c(4066), 0, wxEXPAND);
    account->Add(buttons, 0, wxALL, kGap);
    top->Add(account, 1, wxEXPAND | wxTOP, 8);

    // Each sentence is a row of labels around the input controls it reads through.
    top->Add(f.row({f.label("Pause for"), f.c(4094), f.label("seconds after sending out a group of "), f.c(4140), f.label("emails")}),
             0, wxTOP, 8);
    top->Add(f.row({f.label("Attempt to send each email"), f.c(4132), f.label("time(s) (in case of a failure)")}), 0, wxTOP, 4);
    top->Add(f.c(4095), 0, wxTOP, 6);
    top->Add(f.c(4121), 0, wxTOP, 4);
    finishPage(f, top);
}

void messagePage(FormLayout &f) {
    widenChoices(f, {{4034, 140}, {4035, 120}});
    auto *box = f.group("Specify Default E-Mail Message Settings");
    auto *intro = new wxBoxSizer(wxHORIZONTAL);
    intro->Add(f.label("information"), 0, wxRIGHT, kGap);
    intro->Add(f.wrapped("Specify e-mail subject and message text for each outgoing e-mail message. You may also specify "
                         "default message recipients (TO, CC, BCC) that should always receive a copy of each message.",
                         kTextWidth - 60),
               1);
    box->Add(intro, 0, wxEXPAND | wxALL, kGap);
    // Rows 0 to 4 are Send To, CC, BCC, Subject and Message. Growing row 4 gives the message field
    // the box's extra height, starting from 110 pixels.
    auto *fields = f.grid({{"Send To:", 4007}, {"CC:", 4008}, {"BCC:", 4009}, {"Subject:", 4149}, {"Message:", 4150}});
    f.c(4150)->SetMinSize(wxSize(-1, 110));
    fields->AddGrowableRow(4, 1);
    box->Add(fields, 1, wxEXPAND | wxALL, kGap);
    box->Add(f.row({f.label("Format:"), f.c(4034), f.c(4065), f.label("Priority:"), f.c(4035)}), 0, wxALL, kGap);
    auto *attachments = new wxBoxSizer(wxHORIZONTAL);
    attachments->Add(f.label("Attachments:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
    attachments->Add(f.c(4084), 1, wxALIGN_CENTER_VERTICAL);
    attachments->Add(f.c(4085), 0, wxLEFT, kGap);
    box->Add(attachments, 0, wxEXPAND | wxALL, kGap);
    box->Add(f.c(4095), 0, wxALL, kGap);
    auto *top = new wxBoxSizer(wxVERTICAL);
    top->Add(box, 1, wxEXPAND);
    finishPage(f, top);
}

// The checkboxes of the first group each get a 2-pixel margin. The second group has a row of page
// range controls, four more controls, and a grid of tables.
void extractionPage(FormLayout &f) {
    widenChoices(f, {{4028, 210}});
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *what = f.group("Select E-mail Extraction Settings");
    for (int id : {4143, 4025, 4026, 4027, 4125, 4126})
        what->Add(f.c(id), 0, wxALL, 2);
    top->Add(what, 0, wxEXPAND);

    auto *where = f.group("Select Where To Look For Email Information");
    widen(f.c(4029), 50);
    widen(f.c(4030), 50);
    where->Add(f.row({f.label("Pages to search:"), f.c(4028), f.label("First page:"), f.c(4029), f.label("Last page:"), f.c(4030)}), 0,
               wxALL, 3);
    for (int id : {4031, 4049, 4050, 4051})
        where->Add(f.c(id), 0, wxALL, 2);
    // Two columns. Each of the spacers fills the second cell of a row, so 4095 and 4134 each sit
    // alone in the first column: 4052 | 4053+4013, 4095 | -, 4086 | 4054, 4134 | -, 4087 | 4055.
    auto *tables = new wxFlexGridSizer(2, 4, 10);
    for (int id : {4053, 4054, 4055})
        widen(f.c(id), 280);
    tables->Add(f.c(4052), 0, wxEXPAND);
    tables->Add(f.row({f.c(4053), f.c(4013)}), 0, wxALIGN_CENTER_VERTICAL);
    tables->Add(f.c(4095));
    tables->AddSpacer(0);
    tables->Add(f.c(4086), 0, wxEXPAND);
    tables->Add(f.c(4054), 0, wxALIGN_CENTER_VERTICAL);
    tables->Add(f.c(4134));
    tables->AddSpacer(0);
    tables->Add(f.c(4087), 0, wxEXPAND);
    tables->Add(f.c(4055), 0, wxALIGN_CENTER_VERTICAL);
    where->Add(tables, 0, wxALL, 3);
    top->Add(where, 0, wxEXPAND | wxTOP, 8);
    finishPage(f, top);
}

void securityPage(FormLayout &f) {
    widenChoices(f, {{4046, 260}, {4047, 230}, {4061, 320}, {4130, 380}});
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *global = f.group("\"Global\" Security Settings", wxHORIZONTAL);
    global->Add(f.label("locked"), 0, wxALL, kGap);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(f.c(4044), 0, wxBOTTOM, kGap);
    right->Add(f.label("Recipient will need to enter this password  in order to open a PDF document:"), 0, wxBOTTOM, 3);
    // Four columns: label, field, label, field. The second "Repeat password:" label in the next
    // grid is told apart by its second argument, 1 instead of 0.
    auto *open = new wxFlexGridSizer(4, 4, 8);
    open->Add(f.label("Document open password:"), 0, wxALIGN_CENTER_VERTICAL);
    open->Add(f.c(4039));
    open->Add(f.label("Repeat password:", 0), 0, wxALIGN_CENTER_VERTICAL);
    open->Add(f.c(4040));
    right->Add(open, 0, wxBOTTOM, kGap);
    right->Add(f.label("Recipient will need to enter this password in order to modify a PDF document:"), 0, wxBOTTOM, 3);
    auto *perm = new wxFlexGridSizer(4, 4, 8);
    perm->Add(f.label("Access permissions password:"), 0, wxALIGN_CENTER_VERTICAL);
    perm->Add(f.c(4041));
    perm->Add(f.label("Repeat password:", 1), 0, wxALIGN_CENTER_VERTICAL);
    perm->Add(f.c(4042));
    right->Add(perm, 0, wxBOTTOM, kGap);
    right->Add(f.grid({{"Allow document changes:", 4046}, {"Allow printing:", 4047}}), 0, wxBOTTOM, kGap);
    right->Add(f.c(4048));
    global->Add(right, 1, wxEXPAND | wxALL, kGap);
    top->Add(global, 0, wxEXPAND);

    auto *method = f.group("Security Method");
    // Three columns, one row per line: label | 4061 | 4013, label | 4130 | -, 4118 | 4119 | -,
    // 4120 | 4121 | -. The spacers keep each row's first control in the first column.
    auto *g = new wxFlexGridSizer(3, 4, 8);
    g->Add(f.label("Password to use:"), 0, wxALIGN_CENTER_VERTICAL);
    g->Add(f.c(4061));
    g->Add(f.c(4013));
    g->Add(f.label("Encryption level:"), 0, wxALIGN_CENTER_VERTICAL);
    g->Add(f.c(4130));
    g->AddSpacer(0);
    g->Add(f.c(4118), 0, wxEXPAND);
    g->Add(f.c(4119), 0, wxALIGN_CENTER_VERTICAL);
    g->AddSpacer(0);
    g->Add(f.c(4120), 0, wxEXPAND);
    g->Add(f.c(4121), 0, wxALIGN_CENTER_VERTICAL);
    g->AddSpacer(0);
    method->Add(g, 0, wxALL, kGap);
    top->Add(method, 0, wxEXPAND | wxTOP, 8);
    finishPage(f, top);
}

// Makes its own bottom row instead of using finishDialog, because it puts 4013 at the left and 1
// at the right with a stretch spacer between them.
void managerDialog(DialogView &view) {
    FormLayout f(view, -1, &view);
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *info = f.group("Information", wxHORIZONTAL);
    info->Add(f.label("information"), 0, wxALL, kGap);
    info->Add(f.wrapped("Use this dialog to manage document processing settings. You can create new settings or edit an "
                        "existing one. Double-click on a configuration to edit it.",
                        380),
              1, wxALL, kGap);
    top->Add(info, 0, wxEXPAND);
    auto *settings = f.group("Application Settings ", wxHORIZONTAL);
    f.c(4035)->SetMinSize(wxSize(300, 220));
    settings->Add(f.c(4035), 1, wxEXPAND | wxALL, kGap);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    // The buttons are stacked in this order and stretched to the column's width, 4 pixels apart.
    for (int id : {4100, 4105, 4101, 4102, 4136, 4137})
        buttons->Add(f.c(id), 0, wxEXPAND | wxBOTTOM, 4);
    settings->Add(buttons, 0, wxALL, kGap);
    top->Add(settings, 1, wxEXPAND | wxTOP, 8);
    auto *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, 10);
    auto *bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(f.c(4013));
    bottom->AddStretchSpacer();
    bottom->Add(f.c(1));
    outer->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    view.SetSizerAndFit(outer);
}

void passwordDialog(DialogView &view) {
    FormLayout f(view, -1, &view);
    auto *box = f.group("Enter Password", wxHORIZONTAL);
    box->Add(f.label("locked"), 0, wxALL, kGap);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(f.wrapped("These settings are password protected. Please enter a password below:", 260), 0, wxBOTTOM, kGap);
    right->Add(f.grid({{"Password:", 4039}}), 0, wxEXPAND);
    box->Add(right, 1, wxEXPAND | wxALL, kGap);
    finishDialog(f, box, {1, 2});
}

// The two drop-down lists and the server field are widened before the grids that hold them are
// built.
void smtpAccountDialog(DialogView &view) {
    FormLayout f(view, -1, &view);
    widenChoices(f, {{4130, 120}, {4042, 120}});
    widen(f.c(4036), 230);
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *server = f.group("Server Information");
    server->Add(f.grid({{"Outgoing SMTP mail server:", 4036},
                        {"Server Port Number:", 4037},
                        {"Use the following type of encrypted connection:", 4130}}),
                0, wxEXPAND | wxALL, kGap);
    top->Add(server, 0, wxEXPAND);
    auto *logon = f.group("Logon Information");
    logon->Add(f.grid({{"User Name:", 4038}, {"Password:", 4039}, {"Authentication:", 4042}}), 0, wxEXPAND | wxALL, kGap);
    top->Add(logon, 0, wxEXPAND | wxTOP, 6);
    auto *user = f.group("User Information");
    user->Add(f.grid({{"Your Name:", 4040}, {"E-mail Address:", 4041}, {"Reply-To E-mail Address:", 4044}}), 0,
              wxEXPAND | wxALL, kGap);
    top->Add(user, 0, wxEXPAND | wxTOP, 6);
    auto *test = f.group("Test Account Settings");
    test->Add(f.wrapped("After filling information on this screen, we recommend your test your account settings by "
                        "clicking the button below (requires internet connection).",
                        420),
              0, wxALL, kGap);
    test->Add(f.c(4043), 0, wxALL, kGap);
    top->Add(test, 0, wxEXPAND | wxTOP, 6);
    auto *presets = f.group("Default Settings");
    presets->Add(f.wrapped("Press any button below to configure server settings to work with a selected SMTP server "
                           "provider:",
                           420),
                 0, wxALL, kGap);
    presets->Add(f.row({f.c(4111), f.c(4112), f.c(4113)}), 0, wxALL, kGap);
    top->Add(presets, 0, wxEXPAND | wxTOP, 6);
    finishDialog(f, top, {1, 2});
}

void outlookAccountDialog(DialogView &view) {
    FormLayout f(view, -1, &view);
    // This group is made from the id 4146 and not from a text title.
    auto *box = f.group(4146);
    box->Add(f.label("Enter email address to send emails from:"), 0, wxALL, 3);
    box->Add(f.c(4145), 0, wxEXPAND | wxALL, 3);
    box->Add(f.c(4095), 0, wxALL, 3);
    box->Add(f.wrapped("You can use any email account that is present in your copy of Microsoft Outlook. ", 400), 0, wxALL, 3);
    box->Add(f.c(4148), 0, wxALL, 3);
    finishDialog(f, box, {1, 2});
}

} // namespace

void RegisterSettingsViews() {
    // The sheet gets the shared notebook view, and each of its tabs is then laid out by the page
    // builder registered below for that page's template id.
    RegisterView(kSettingsSheet, BuildPropertySheetView);
    RegisterPageView(kDescriptionPage, descriptionPage);
    RegisterPageView(kDocProcessingPage, docProcessingPage);
    RegisterPageView(kServerPage, serverPage);
    RegisterPageView(kMessagePage, messagePage);
    RegisterPageView(kExtractionPage, extractionPage);
    RegisterPageView(kSecurityPage, securityPage);
    RegisterView(kManager, managerDialog);
    RegisterView(kPasswordPrompt, passwordDialog);
    RegisterView(kSmtpAccount, smtpAccountDialog);
    RegisterView(kOutlookAccount, outlookAccountDialog);
}

} // namespace platformui
