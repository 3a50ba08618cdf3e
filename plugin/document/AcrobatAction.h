// One host action of one document: builders of jumps into this document ("GoTo") and into
// another file ("GoToR"), readers of where an action leads, and editors of its entries; with the
// free functions on view destinations and the document's named destinations ("Dests").
#pragma once

#include "platform/framework/FrameworkArray.h"
#include "platform/framework/FrameworkString.h"
#include "platform/host/DestinationTables.h"

class CAcrobatAction {
public:
    virtual ~CAcrobatAction() = default;

    bool SetGoToPage(PDDoc doc, int page, ASAtom fitType, const ASFixedRect &rect, ASFixed zoom);
    bool SetGoToNamedDest(PDDoc doc, const CStringW &name);
    bool SetGoToRNamed(const CStringW &filePath, PDDoc doc, const CStringW &name);
    bool SetGoToRFromDest(const CStringW &targetPath, const CStringW &basePath, PDDoc doc, PDViewDest dest, int page);
    bool SetGoToRPage(PDDoc doc, const CStringW &targetPath, const CStringW &basePath, int page, ASAtom fitType,
                      const ASFixedRect &rect, ASFixed zoom);
    bool SetGoToRNamedRelative(PDDoc doc, const CStringW &targetPath, const CStringW &name);

    bool IsValid();
    bool GetTarget(int &page, ASFixedRect &rect);
    bool GetTargetPage(int &page);
    bool GetFilePath(CStringW &path, CStringW &error);
    CosObj GetEntry(const char *key);

    bool PutEntry(const char *key, CosObj value);
    bool SetDestName(const CStringW &name);
    bool SetDestNameText(ASText name);
    bool SetDestPage(PDViewDest dest, int page);
    bool SetNewWindow(int code);
    bool SetFileName(const CStringW &path);
    bool SetFilePathRelative(const CStringW &path);

    PDAction m_action = nullptr;
    PDDoc m_doc = nullptr;

private:
    bool putDest(CosObj value);
    bool finishGoToR(PDDoc doc, ASPathName target, ASPathName base);
    CosObj dictionary();
};

// The host's action and Cos editing services (raise a host error when the host has none).
PDActionTable *HostActions();
CosEditTable *HostCosEdit();

ASAtom GetActionTypeAtom(int code);
PDAction NewActionFromFileSpec(PDDoc doc, int code, PDFileSpec fileSpec);
PDViewDest MakeViewDest(PDDoc doc, int page, ASAtom fitType, const ASFixedRect &rect, ASFixed zoom);
bool ViewDestsEqual(PDDoc doc, PDViewDest a, PDViewDest b);
bool GetNextActions(PDAction action, CArray<PDAction> &actions);
bool GetNamedDestNameA(PDAction action, CStringA &name);
bool GetNamedDestNameW(PDAction action, CStringW &name);
bool NamedDestExistsA(PDDoc doc, const char *name);
bool NamedDestExistsW(PDDoc doc, const CStringW &name, bool tryNarrow);
bool GetNamedDestA(PDDoc doc, const char *name, PDViewDest &dest);
bool GetNamedDestW(PDDoc doc, const CStringW &name, PDViewDest &dest);
bool NamedDestMatches(PDDoc doc, const CStringW &name, PDViewDest dest);
bool AddNamedDest(PDDoc doc, const CStringW &name, PDViewDest dest, bool narrowName);
bool MakeRelativeDIPath(const CStringW &path, ASPathName base, CStringW &result);
// A name's text or a string's bytes (valid while the object lives); null for other objects.
const char *GetCosTextA(CosObj obj);
// The page a script sets: the integer after the first "=" that follows "this.pageNum".
bool ParsePageNumAssignment(const char *text, int &page);
