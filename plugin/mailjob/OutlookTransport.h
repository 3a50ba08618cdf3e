// The script transport: one e-mail written as an XML file (root Emails, one empty element Email
// whose attributes carry the message), handed to the transport script that ships beside the
// plug-in, which sends it through the system's mail submission program.
#pragma once

#include <cstdint>

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"

// The script's file name in the plug-in's folder.
constexpr const char16_t *kTransportScriptName = u"sendxml.py";

// The program that runs the script: a setting, "/usr/bin/python3" by default.
void SetTransportScriptInterpreter(const CStringA &program);
CStringA GetTransportScriptInterpreter();

// How long the script may run before it is stopped and the e-mail counts as failed: a setting,
// kScriptWaitMs (40 seconds) by default.
void SetTransportScriptTimeLimit(uint32_t milliseconds);
uint32_t GetTransportScriptTimeLimit();

struct COutlookXmlEmail {
    CStringW To, CC, BCC, Subject, From, Body;
    bool HtmlBody = false;
    bool ReadReceipt = false;
    int Priority = 0; // 0 not set, 1 low, 2 normal, 3 high
    CArray<CStringW> Files;
};

// The file's text (without its byte-order mark); every value is escaped for XML.
CStringW BuildOutlookXml(const COutlookXmlEmail &email);
