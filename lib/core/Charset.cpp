/*
 * Maps charset names to code-page numbers and back, and holds one charset choice used when
 * converting text to bytes. A name is normalised in place (trimmed, folded to lower case, '_'
 * turned into '-', bom prefixes and quotes dropped), checked for a few prefix forms, and then
 * looked up in a hash map built once from kAliases. The reverse direction passes 1 to 99 (except
 * 37) to encodingIdToName and binary-searches kCanonical for everything else. _voCharset stores a
 * code page, its canonical name and a byte-order-mark choice taken from a "bom-" or "no-bom-"
 * prefix. convertXsToBytes uses all three to decide how XString produces the bytes.
 */
#include "lib/core/Charset.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/core/XString.h"
#include "lib/core/EncodingNames.h"
#include "platform/posix/CodePage.h"

namespace vorlane {

namespace {

// One kAliases entry. The name must already be in the form charsetNameToCodePage produces (lower
// case, '-' rather than '_', no quotes, no surrounding blanks), or no lookup can match it. Inner
// spaces are kept, so "iso-8859-8 visual" is reachable.
struct Alias {
    const char *name;
    int32_t codePage;
};
// Normalised charset names and the code pages they give.
const Alias kAliases[] = {
    {"ansi-x3.4-1968", 20127},
    {"ansi-x3.4-1986", 20127},
    {"arabic", 28596},
    {"ascii", 20127},
    {"ascii85", 26},
    {"asmo-449", 709},
    {"asmo-449+", 709},
    {"asmo-708", 708},
    {"base32", 7},
    {"base58", 17},
    {"base64", 1},
    {"base64-mime", 24},
    {"base64url", 20},
    {"big5", 950},
    {"big5-hkscs", 950},
    {"ccsid00858", 858},
    {"ccsid00924", 20924},
    {"ccsid01140", 1140},
    {"ccsid01141", 1141},
    {"ccsid01142", 1142},
    {"ccsid01143", 1143},
    {"ccsid01144", 1144},
    {"ccsid01145", 1145},
    {"ccsid01146", 1146},
    {"ccsid01147", 1147},
    {"ccsid01148", 1148},
    {"ccsid01149", 1149},
    {"chinese", 936},
    {"cn-big5", 950},
    {"cn-gb", 936},
    {"cp00858", 858},
    {"cp00924", 20924},
    {"cp01140", 1140},
    {"cp01141", 1141},
    {"cp01142", 1142},
    {"cp01143", 1143},
    {"cp01144", 1144},
    {"cp01145", 1145},
    {"cp01146", 1146},
    {"cp01147", 1147},
    {"cp01148", 1148},
    {"cp01149", 1149},
    {"cp037", 37},
    {"cp1025", 21025},
    {"cp1026", 1026},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"cp1253", 1253},
    {"cp1254", 1254},
    {"cp1255", 1255},
    {"cp1256", 1256},
    {"cp1257", 1257},
    {"cp1258", 1258},
    {"cp273", 20273},
    {"cp278", 20278},
    {"cp280", 20280},
    {"cp284", 20284},
    {"cp285", 20285},
    {"cp290", 20290},
    {"cp297", 20297},
    {"cp367", 20127},
    {"cp420", 20420},
    {"cp423", 20423},
    {"cp424", 20424},
    {"cp437", 437},
    {"cp500", 500},
    {"cp50227", 50227},
    {"cp819", 28591},
    {"cp850", 850},
    {"cp852", 852},
    {"cp855", 855},
    {"cp857", 857},
    {"cp858", 858},
    {"cp860", 860},
    {"cp861", 861},
    {"cp862", 862},
    {"cp863", 863},
    {"cp864", 864},
    {"cp865", 865},
    {"cp866", 866},
    {"cp869", 869},
    {"cp870", 870},
    {"cp871", 20871},
    {"cp875", 875},
    {"cp880", 20880},
    {"cp905", 20905},
    {"cp930", 50930},
    {"cp933", 50933},
    {"cp935", 50935},
    {"cp937", 50937},
    {"cp939", 50939},
    {"csascii", 20127},
    {"csbig5", 950},
    {"cseuckr", 51949},
    {"cseucpkdfmtjapanese", 51932},
    {"csgb2312", 936},
    {"csgb231280", 936},
    {"csibm037", 37},
    {"csibm1026", 1026},
    {"csibm273", 20273},
    {"csibm277", 20277},
    {"csibm278", 20278},
    {"csibm280", 20280},
    {"csibm284", 20284},
    {"csibm285", 20285},
    {"csibm290", 20290},
    {"csibm297", 20297},
    {"csibm420", 20420},
    {"csibm423", 20423},
    {"csibm424", 20424},
    {"csibm500", 500},
    {"csibm870", 870},
    {"csibm871", 20871},
    {"csibm880", 20880},
    {"csibm905", 20905},
    {"csibmthai", 20838},
    {"csiso2022jp", 50220},
    {"csiso2022kr", 50225},
    {"csiso58gb231280", 936},
    {"csisolatin1", 28591},
    {"csisolatin2", 28592},
    {"csisolatin3", 28593},
    {"csisolatin4", 28594},
    {"csisolatin5", 28599},
    {"csisolatin9", 28605},
    {"csisolatinarabic", 28596},
    {"csisolatincyrillic", 28595},
    {"csisolatingreek", 28597},
    {"csisolatinhebrew", 28598},
    {"cskoi8r", 20866},
    {"csksc56011987", 949},
    {"cspc8codepage437", 437},
    {"csshiftjis", 932},
    {"csunicode11utf7", 65000},
    {"cswindows31j", 932},
    {"cyrillic", 28595},
    {"decimal", 19},
    {"declist", 23},
    {"din-66003", 20106},
    {"dos-720", 720},
    {"dos-862", 862},
    {"dos-874", 874},
    {"ebcdic", 37},
    {"ebcdic-cp-ar1", 20420},
    {"ebcdic-cp-be", 500},
    {"ebcdic-cp-ca", 37},
    {"ebcdic-cp-ch", 500},
    {"ebcdic-cp-dk", 20277},
    {"ebcdic-cp-es", 20284},
    {"ebcdic-cp-fi", 20278},
    {"ebcdic-cp-fr", 20297},
    {"ebcdic-cp-gb", 20285},
    {"ebcdic-cp-gr", 20423},
    {"ebcdic-cp-he", 20424},
    {"ebcdic-cp-is", 20871},
    {"ebcdic-cp-it", 20280},
    {"ebcdic-cp-nl", 37},
    {"ebcdic-cp-no", 20277},
    {"ebcdic-cp-roece", 870},
    {"ebcdic-cp-se", 20278},
    {"ebcdic-cp-tr", 20905},
    {"ebcdic-cp-us", 37},
    {"ebcdic-cp-wt", 37},
    {"ebcdic-cp-yu", 870},
    {"ebcdic-cyrillic", 20880},
    {"ebcdic-de-273+euro", 1141},
    {"ebcdic-dk-277+euro", 1142},
    {"ebcdic-es-284+euro", 1145},
    {"ebcdic-fi-278+euro", 1143},
    {"ebcdic-fr-297+euro", 1147},
    {"ebcdic-gb-285+euro", 1146},
    {"ebcdic-is-871+euro", 1149},
    {"ebcdic-it-280+euro", 1144},
    {"ebcdic-jp-kana", 20290},
    {"ebcdic-latin9--euro", 20924},
    {"ebcdic-no-277+euro", 1142},
    {"ebcdic-se-278+euro", 1143},
    {"ebcdic-us-37+euro", 1140},
    {"ecma-114", 28596},
    {"ecma-118", 28597},
    {"eda", 21},
    {"elot-928", 28597},
    {"euc-cn", 51936},
    {"euc-jp", 51932},
    {"euc-kr", 51949},
    {"euc-tw", 51950},
    {"fingerprint", 18},
    {"gb-2312-80", 936},
    {"gb18030", 936},
    {"gb18030-2000", 936},
    {"gb2312", 936},
    {"gb2312-80", 936},
    {"gbk", 936},
    {"german", 20106},
    {"greek", 28597},
    {"greek8", 28597},
    {"gsm", 55000},
    {"gsm-greek", 55004},
    {"gsm-portuguese", 55002},
    {"gsm-spanish", 55001},
    {"gsm-turkish", 55003},
    {"hebrew", 28598},
    {"hex", 3},
    {"hex-lower", 25},
    {"hexlower", 25},
    {"hz-gb-2312", 52936},
    {"ibm-thai", 20838},
    {"ibm00858", 858},
    {"ibm00924", 20924},
    {"ibm01047", 1047},
    {"ibm01140", 1140},
    {"ibm01141", 1141},
    {"ibm01142", 1142},
    {"ibm01143", 1143},
    {"ibm01144", 1144},
    {"ibm01145", 1145},
    {"ibm01146", 1146},
    {"ibm01147", 1147},
    {"ibm01148", 1148},
    {"ibm01149", 1149},
    {"ibm037", 37},
    {"ibm1026", 1026},
    {"ibm273", 20273},
    {"ibm277", 20277},
    {"ibm278", 20278},
    {"ibm280", 20280},
    {"ibm284", 20284},
    {"ibm285", 20285},
    {"ibm290", 20290},
    {"ibm297", 20297},
    {"ibm367", 20127},
    {"ibm420", 20420},
    {"ibm423", 20423},
    {"ibm424", 20424},
    {"ibm437", 437},
    {"ibm500", 500},
    {"ibm737", 737},
    {"ibm775", 775},
    {"ibm819", 28591},
    {"ibm850", 850},
    {"ibm852", 852},
    {"ibm855", 855},
    {"ibm857", 857},
    {"ibm860", 860},
    {"ibm861", 861},
    {"ibm862", 862},
    {"ibm863", 863},
    {"ibm864", 864},
    {"ibm865", 865},
    {"ibm866", 866},
    {"ibm869", 869},
    {"ibm870", 870},
    {"ibm871", 20871},
    {"ibm880", 20880},
    {"ibm905", 20905},
    {"irv", 20105},
    {"iso-10646-ucs-2", 1200},
    {"iso-2022-jp", 50220},
    {"iso-2022-jp-1", 50221},
    {"iso-2022-jp-2", 50222},
    {"iso-2022-jpeuc", 51932},
    {"iso-2022-kr", 50225},
    {"iso-2022-kr-7", 50225},
    {"iso-2022-kr-7bit", 50225},
    {"iso-2022-kr-8", 51949},
    {"iso-2022-kr-8bit", 51949},
    {"iso-646.irv:1991", 20127},
    {"iso-8859-1", 28591},
    {"iso-8859-11", 874},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"iso-8859-1:1987", 28591},
    {"iso-8859-2", 28592},
    {"iso-8859-2:1987", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-3:1988", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-4:1988", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-5:1988", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-6:1987", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-7:1987", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-8 visual", 28598},
    {"iso-8859-8-i", 38598},
    {"iso-8859-8:1988", 28598},
    {"iso-8859-9", 28599},
    {"iso-8859-9:1989", 28599},
    {"iso-ir-100", 28591},
    {"iso-ir-101", 28592},
    {"iso-ir-109", 28593},
    {"iso-ir-110", 28594},
    {"iso-ir-126", 28597},
    {"iso-ir-127", 28596},
    {"iso-ir-138", 28598},
    {"iso-ir-144", 28595},
    {"iso-ir-148", 28599},
    {"iso-ir-149", 949},
    {"iso-ir-58", 936},
    {"iso-ir-6", 20127},
    {"iso646-us", 20127},
    {"japanese", 932},
    {"johab", 1361},
    {"json", 22},
    {"koi", 20866},
    {"koi8", 20866},
    {"koi8-r", 20866},
    {"koi8-ru", 21866},
    {"koi8-u", 21866},
    {"koi8r", 20866},
    {"korean", 949},
    {"ks-c-5601", 949},
    {"ks-c-5601-1987", 949},
    {"ks-c-5601-1989", 949},
    {"ks-c5601", 949},
    {"ksc-5601", 949},
    {"ksc5601", 949},
    {"latin-1", 28591},
    {"latin-2", 28592},
    {"latin-3", 28593},
    {"latin-4", 28594},
    {"latin-5", 28599},
    {"latin-9", 28605},
    {"latin1", 28591},
    {"latin2", 28592},
    {"latin3", 28593},
    {"latin4", 28594},
    {"latin5", 28599},
    {"latin9", 28605},
    {"logical", 28598},
    {"macarabic", 10004},
    {"maccentraleurope", 10029},
    {"macchinesesimp", 10008},
    {"macchinesetrad", 10002},
    {"maccyrillic", 10007},
    {"macgreek", 10006},
    {"machebrew", 10005},
    {"macicelandic", 10079},
    {"macintosh", 10000},
    {"macjapanese", 10001},
    {"mackorean", 10003},
    {"macroman", 10000},
    {"macturkish", 10081},
    {"modbase64", 10},
    {"ms-kanji", 932},
    {"norwegian", 20108},
    {"ns-4551-1", 20108},
    {"quoted", 2},
    {"sen-850200-b", 20107},
    {"shift-jis", 932},
    {"shiftjis", 932},
    {"sjis", 932},
    {"swedish", 20107},
    {"thumbprint", 18},
    {"tis-620", 874},
    {"ucs-2", 1200},
    {"ucs2", 1200},
    {"unicode", 1200},
    {"unicode-1-1-utf-7", 65000},
    {"unicode-1-1-utf-8", 65001},
    {"unicode-2-0-utf-7", 65000},
    {"unicode-2-0-utf-8", 65001},
    {"unicodefffe", 1201},
    {"url", 4},
    {"url-oauth", 14},
    {"url-rfc1738", 11},
    {"url-rfc2396", 12},
    {"url-rfc3986", 13},
    {"us-ascii", 20127},
    {"utf-16", 1200},
    {"utf-16be", 1201},
    {"utf-16le", 1200},
    {"utf-32", 12000},
    {"utf-32be", 12001},
    {"utf-7", 65000},
    {"utf-8", 65001},
    {"utf16", 1200},
    {"utf16be", 1201},
    {"utf16le", 1200},
    {"utf8", 65001},
    {"visual", 28598},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"windows-31j", 932},
    {"windows-874", 874},
    {"x-ansi", 1252},
    {"x-chinese-cns", 20000},
    {"x-chinese-eten", 20002},
    {"x-cp1250", 1250},
    {"x-cp1251", 1251},
    {"x-cp20001", 20001},
    {"x-cp20003", 20003},
    {"x-cp20004", 20004},
    {"x-cp20005", 20005},
    {"x-cp20261", 20261},
    {"x-cp20269", 20269},
    {"x-cp20936", 20936},
    {"x-cp20949", 20949},
    {"x-cp21027", 21027},
    {"x-cp50227", 50227},
    {"x-ebcdic-japaneseanduscanada", 50931},
    {"x-ebcdic-koreanextended", 20833},
    {"x-euc", 51932},
    {"x-euc-cn", 51936},
    {"x-euc-jp", 51932},
    {"x-europa", 29001},
    {"x-ia5", 20105},
    {"x-ia5-german", 20106},
    {"x-ia5-norwegian", 20108},
    {"x-ia5-swedish", 20107},
    {"x-iscii-as", 57006},
    {"x-iscii-be", 57003},
    {"x-iscii-de", 57002},
    {"x-iscii-gu", 57010},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-or", 57007},
    {"x-iscii-pa", 57011},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-mac-arabic", 10004},
    {"x-mac-ce", 10029},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-croatian", 10082},
    {"x-mac-cyrillic", 10007},
    {"x-mac-greek", 10006},
    {"x-mac-hebrew", 10005},
    {"x-mac-icelandic", 10079},
    {"x-mac-japanese", 10001},
    {"x-mac-korean", 10003},
    {"x-mac-romanian", 10010},
    {"x-mac-thai", 10021},
    {"x-mac-turkish", 10081},
    {"x-mac-ukrainian", 10017},
    {"x-ms-cp932", 932},
    {"x-sjis", 932},
    {"x-unicode-1-1-utf-7", 65000},
    {"x-unicode-1-1-utf-8", 65001},
    {"x-unicode-2-0-utf-7", 65000},
    {"x-unicode-2-0-utf-8", 65001},
    {"x-user-defined", 50000},
    {"x-x-big5", 950},
};

// One kCanonical entry, giving the name reported for a code page. Round trips can change the name:
// "latin1" gives 28591, which reports "iso-8859-1".
struct Canonical {
    int32_t codePage;
    const char *name;
};
// Must stay sorted by ascending code page because codePageCanonicalName binary-searches it. A new
// entry must go in numeric order or lookups near it will miss.
const Canonical kCanonical[] = {
    {37, "ibm037"},
    {437, "ibm437"},
    {500, "ibm500"},
    {708, "asmo-708"},
    {720, "dos-720"},
    {737, "ibm737"},
    {775, "ibm775"},
    {850, "ibm850"},
    {852, "ibm852"},
    {855, "ibm855"},
    {857, "ibm857"},
    {858, "ibm00858"},
    {860, "ibm860"},
    {861, "ibm861"},
    {862, "dos-862"},
    {863, "ibm863"},
    {864, "ibm864"},
    {865, "ibm865"},
    {866, "cp866"},
    {869, "ibm869"},
    {870, "ibm870"},
    {874, "windows-874"},
    {875, "cp875"},
    {932, "shift_jis"},
    {936, "gb2312"},
    {949, "ks_c_5601-1987"},
    {950, "big5"},
    {1026, "ibm1026"},
    {1047, "ibm01047"},
    {1140, "ibm01140"},
    {1141, "ibm01141"},
    {1142, "ibm01142"},
    {1143, "ibm01143"},
    {1144, "ibm01144"},
    {1145, "ibm01145"},
    {1146, "ibm01146"},
    {1147, "ibm01147"},
    {1148, "ibm01148"},
    {1149, "ibm01149"},
    {1200, "unicode"},
    {1201, "unicodefffe"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, "windows-1252"},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {1361, "johab"},
    {10000, "macintosh"},
    {10001, "x-mac-japanese"},
    {10002, "x-mac-chinesetrad"},
    {10003, "x-mac-korean"},
    {10004, "x-mac-arabic"},
    {10005, "x-mac-hebrew"},
    {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},
    {10008, "x-mac-chinesesimp"},
    {10010, "x-mac-romanian"},
    {10017, "x-mac-ukrainian"},
    {10021, "x-mac-thai"},
    {10029, "x-mac-ce"},
    {10079, "x-mac-icelandic"},
    {10081, "x-mac-turkish"},
    {10082, "x-mac-croatian"},
    {12000, "utf-32"},
    {12001, "utf-32be"},
    {20000, "x-chinese-cns"},
    {20001, "x-cp20001"},
    {20002, "x-chinese-eten"},
    {20003, "x-cp20003"},
    {20004, "x-cp20004"},
    {20005, "x-cp20005"},
    {20105, "x-ia5"},
    {20106, "x-ia5-german"},
    {20107, "x-ia5-swedish"},
    {20108, "x-ia5-norwegian"},
    {20127, "us-ascii"},
    {20261, "x-cp20261"},
    {20269, "x-cp20269"},
    {20273, "ibm273"},
    {20277, "ibm277"},
    {20278, "ibm278"},
    {20280, "ibm280"},
    {20284, "ibm284"},
    {20285, "ibm285"},
    {20290, "ibm290"},
    {20297, "ibm297"},
    {20420, "ibm420"},
    {20423, "ibm423"},
    {20424, "ibm424"},
    {20833, "x-ebcdic-koreanextended"},
    {20838, "ibm-thai"},
    {20866, "koi8-r"},
    {20871, "ibm871"},
    {20880, "ibm880"},
    {20905, "ibm905"},
    {20924, "ibm00924"},
    {20932, "euc-jp"},
    {20936, "x-cp20936"},
    {20949, "x-cp20949"},
    {21025, "cp1025"},
    {21866, "koi8-u"},
    {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},
    {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},
    {28595, "iso-8859-5"},
    {28596, "iso-8859-6"},
    {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},
    {28599, "iso-8859-9"},
    {28603, "iso-8859-13"},
    {28605, "iso-8859-15"},
    {29001, "x-europa"},
    {38598, "iso-8859-8-i"},
    {50220, "iso-2022-jp"},
    {50221, "csiso2022jp"},
    {50222, "iso-2022-jp"},
    {50225, "iso-2022-kr"},
    {50227, "x-cp50227"},
    {51932, "euc-jp"},
    {51936, "euc-cn"},
    {51949, "euc-kr"},
    {52936, "hz-gb-2312"},
    {54936, "gb18030"},
    {55000, "gsm"},
    {55001, "gsm-spanish"},
    {55002, "gsm-portuguese"},
    {55003, "gsm-turkish"},
    {55004, "gsm-greek"},
    {57002, "x-iscii-de"},
    {57003, "x-iscii-be"},
    {57004, "x-iscii-ta"},
    {57005, "x-iscii-te"},
    {57006, "x-iscii-as"},
    {57007, "x-iscii-or"},
    {57008, "x-iscii-ka"},
    {57009, "x-iscii-ma"},
    {57010, "x-iscii-gu"},
    {57011, "x-iscii-pa"},
    {65000, "utf-7"},
    {65001, "utf-8"},
    {65005, "utf-32"},
    {65006, "utf-32be"},
};

// Built on first call through a function-local static, so initialisation happens once even with
// concurrent callers. The keys are string_views over kAliases' literals, which live for the whole
// program. emplace keeps the first entry of any repeated name.
const std::unordered_map<std::string_view, int32_t> &aliasMap()
{
    static const std::unordered_map<std::string_view, int32_t> map = [] {
        std::unordered_map<std::string_view, int32_t> m;
        for (const Alias &a : kAliases)
            m.emplace(a.name, a.codePage);
        return m;
    }();
    return map;
}

// Erases only the first occurrence, wherever it sits in s, not only at the start. For example,
// "bom-utf-8" becomes "utf-8".
void removeFirst(std::string &s, const char *part)
{
    size_t pos = s.find(part);
    if (pos != std::string::npos)
        s.erase(pos, std::strlen(part));
}

} // namespace

// The caller's buffer is overwritten with the normalised name before the lookup, so the caller
// sees exactly the text that was matched.
int32_t charsetNameToCodePage(StringBuffer &name)
{
    // The copy is taken by size rather than up to a terminator, so embedded NUL bytes stay in the
    // name and make it unknown.
    std::string s(name.getString(), name.getSize());
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    // When the name is all blanks, b is npos and the result is empty. That empty result later
    // takes the short-name branch.
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    for (char &c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Besides ASCII A to Z, bytes 0xC0 to 0xDF are also raised by 0x20, one byte at a time.
        // For example, 0xC9 becomes 0xE9.
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF))
            c = static_cast<char>(u + 0x20);
        if (c == '_')
            c = '-';
    }
    // "no-bom-" must go first. Removing "bom-" first would turn "no-bom-utf-8" into "no-utf-8",
    // which matches nothing.
    removeFirst(s, "no-bom-");
    removeFirst(s, "bom-");
    // Single and double quotes are dropped anywhere in the name, so "'utf-8'" and "utf-8" resolve
    // the same.
    std::string cleaned;
    for (char c : s)
        if (c != '"' && c != '\'')
            cleaned.push_back(c);
    name.clear();
    name.appendN(cleaned.data(), static_cast<uint32_t>(cleaned.size()));

    // Names of zero to two characters (including an empty or all-blank one) and "ansi" resolve to
    // the platform's ANSI code page rather than 0.
    if (cleaned.size() < 3 || cleaned == "ansi")
        return static_cast<int32_t>(platform::ansiCodePage());
    // These are prefix tests, so "hexlower" must be checked before "hex". Otherwise "hexlower"
    // would also match "hex" and give 3. "hex-upper" gives 3 and "quoted-printable" gives 2.
    if (cleaned.compare(0, 8, "hexlower") == 0 || cleaned.compare(0, 9, "hex-lower") == 0)
        return 25;
    if (cleaned.compare(0, 3, "hex") == 0)
        return 3;
    if (cleaned.compare(0, 6, "quoted") == 0)
        return 2;
    // Anything that survives the prefix tests but is absent from kAliases returns 0, which callers
    // treat as unknown.
    auto it = aliasMap().find(cleaned);
    return it == aliasMap().end() ? 0 : it->second;
}

// Returns a pointer into static tables or encodingIdToName's result; the caller does not own it.
const char *codePageCanonicalName(int32_t codePage)
{
    // 1 to 99 are encoding numbers resolved by encodingIdToName. 37 is excluded because it is a
    // real code page with a kCanonical entry.
    if (codePage >= 1 && codePage <= 99 && codePage != 37)
        return encodingIdToName(static_cast<uint32_t>(codePage));
    // Binary search over kCanonical. 0, negatives and any number missing from the table fall
    // through to nullptr.
    int lo = 0, hi = static_cast<int>(sizeof(kCanonical) / sizeof(kCanonical[0])) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (kCanonical[mid].codePage == codePage)
            return kCanonical[mid].name;
        if (kCanonical[mid].codePage < codePage)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// out is cleared even on failure, so an unknown code page leaves it empty. The return value is
// append's own result.
bool codePageToCharsetName(int32_t codePage, StringBuffer &out)
{
    out.clear();
    const char *name = codePageCanonicalName(codePage);
    if (name == nullptr)
        return false;
    return out.append(name);
}

// As a side effect the caller's name is normalised in place. Short names count as known whenever
// the platform's ANSI code page is not 0.
bool isKnownCharsetName(StringBuffer &name) { return charsetNameToCodePage(name) != 0; }

// ---------------------------------------------------------------- _voCharset

_voCharset::_voCharset() : m_codePage(0), m_bomChoice(kBomUnset) {}

_voCharset::~_voCharset() = default;

// The fields are given empty values first so copyFrom starts from a defined state. The base class
// is default-constructed rather than copied.
_voCharset::_voCharset(const _voCharset &other) : VorlaneObject(), m_codePage(0), m_bomChoice(kBomUnset)
{
    copyFrom(other);
}

// The self-check skips copyFrom; copyFrom also guards itself.
_voCharset &_voCharset::operator=(const _voCharset &other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

// Resets the code page and name but leaves m_bomChoice alone, so a bom prefix given to setByName
// survives the clear that "default" triggers.
void _voCharset::clear()
{
    m_codePage = 0;
    m_charsetName.clear();
}

// Copies the bom choice along with the code page and name. A copy therefore converts with the same
// BOM behaviour as its source.
void _voCharset::copyFrom(const _voCharset &other)
{
    if (this == &other)
        return;
    m_codePage = other.m_codePage;
    m_bomChoice = other.m_bomChoice;
    m_charsetName.setFromSb(other.m_charsetName);
}

// Compares against the stored canonical name, not the text passed to setByName. After
// setByName("latin1"), the stored name is "iso-8859-1".
bool _voCharset::nameEquals(const char *text) const { return m_charsetName.equals(text); }

const char *_voCharset::getName() const { return m_charsetName.getString(); }

// An unknown code page leaves code page 0 and an empty name. The bom choice is never touched here.
void _voCharset::setByCodePage(int32_t codePage)
{
    const char *name = codePageCanonicalName(codePage);
    m_charsetName.clear();
    if (name == nullptr) {
        m_codePage = 0;
    } else {
        m_codePage = codePage;
        m_charsetName.append(name);
    }
    m_charsetName.shrinkToFit();
}

// Null or empty text is treated as "ansi".
bool _voCharset::setByName(const char *text)
{
    if (text == nullptr || *text == 0)
        text = "ansi";
    // The prefix test is case-sensitive and accepts '-' or ':' as separator. m_bomChoice is only
    // ever set here, never reset, so a later name without a prefix keeps the choice made by an
    // earlier call.
    if (std::strncmp(text, "bom-", 4) == 0 || std::strncmp(text, "bom:", 4) == 0) {
        m_bomChoice = kBomWanted;
        text += 4;
    } else if (std::strncmp(text, "no-bom-", 7) == 0 || std::strncmp(text, "no-bom:", 7) == 0) {
        m_bomChoice = kBomUnwanted;
        text += 7;
    }
    // Exact, case-sensitive match, checked before the alias map. setByName therefore gives code
    // page 0 for "x-user-defined" rather than the map's value, and still reports success.
    if (std::strcmp(text, "default") == 0 || std::strcmp(text, "x-user-defined") == 0) {
        clear();
        return true;
    }
    // "ansi" and "oem" are matched case-insensitively and go through setByCodePage. If the
    // platform value has no canonical name, code page 0 results while true is still returned.
    StringBuffer scratch(text);
    if (scratch.equalsIgnoreCase("ansi")) {
        setByCodePage(static_cast<int32_t>(platform::ansiCodePage()));
        return true;
    }
    if (scratch.equalsIgnoreCase("oem")) {
        setByCodePage(static_cast<int32_t>(platform::oemCodePage()));
        return true;
    }
    // scratch is normalised in place. For example, "UTF_8" becomes "utf-8", which gives 65001 and
    // the stored name "utf-8".
    int32_t codePage = charsetNameToCodePage(scratch);
    m_charsetName.clear();
    if (codePage == 0) {
        m_codePage = 0;
        return false;
    }
    m_codePage = codePage;
    // A code page can come out of the alias map without a kCanonical entry; "asmo-449" gives 709,
    // for example. m_codePage is then set while the name stays empty.
    if (const char *name = codePageCanonicalName(codePage))
        m_charsetName.append(name);
    return true;
}

// Chooses one of three conversion paths, then on failure logs the charset and the number of bytes
// produced so far. When closeContext is set it also leaves a log context, so the caller must have
// entered one.
bool _voCharset::convertXsToBytes(XString &text, DataBuffer &out, bool withBom, bool hint, bool closeContext,
                                  LogBase &log)
{
    out.setSecure(true);
    text.setSecure(true);
    bool ok;
    // kBomUnwanted overrides the withBom argument, and kBomWanted forces a BOM even when withBom
    // is false. Only kBomUnset lets withBom decide.
    if (m_bomChoice != kBomUnwanted && (withBom || m_bomChoice == kBomWanted)) {
        ok = text.getConvertedToCharsetWithBom(*this, out);
    } else if (m_codePage == 28591) {
        // Mail readers take iso-8859-1 as windows-1252, so the euro sign and typographic quotes
        // are written as their windows-1252 bytes rather than dropped.
        _voCharset windows1252;
        // The remap applies only on the no-BOM path. A BOM request for iso-8859-1 still converts
        // with this object itself.
        windows1252.setByCodePage(1252);
        ok = text.getConvertedToCharset(windows1252, out);
    } else {
        ok = text.getConvertedToCharset(*this, out);
    }
    if (ok)
        return true;
    log.logError("Character encoding conversion failed.");
    log.logData("Charset", getName());
    log.logDataInt("ConvertedToNumBytes", static_cast<int32_t>(out.getSize()));
    // The hint lines are added only when the caller asks for them; the error and data lines are
    // always logged.
    if (hint) {
        log.logInfo("Set the Charset property equal to an appropriate charset");
        log.logInfo("(See the Charset property in the Dispatchery reference documentation.)");
    }
    if (closeContext) {
        log.logError("Failed.");
        log.leaveContext();
    }
    return false;
}

} // namespace vorlane
