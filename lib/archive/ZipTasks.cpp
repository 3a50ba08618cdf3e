/*
 * Adapts queued tasks to calls on an archive object or an entry handle. Each task_ function checks
 * that the object and the task are valid and of the right type, then reads the arguments from the
 * task by position. It makes the call with the task's progress event and stores the outcome in the
 * task. The return value says only whether the call could be made; the call's own success or
 * failure travels in the stored result.
 */
#include "lib/archive/ZipTasks.h"

#include "lib/archive/ClsZip.h"
#include "lib/archive/ZipEntryHandle.h"
#include "lib/runtime/ByteStream.h"
#include "lib/runtime/ClsStringArray.h"
#include "lib/runtime/ClsTask.h"

namespace vorlane {

namespace {

// Returns null for a null or invalid object or task, and also when the object is not a T, so a
// task run against the wrong kind of object is refused rather than miscast.
template <class T> T *usable(ClsBase *object, ClsTask *task)
{
    if (object == nullptr || task == nullptr || !object->isValidObject() || !task->isValidObject())
        return nullptr;
    return dynamic_cast<T *>(object);
}

// A text argument of the task, kept alive for the call it is passed to.
struct StringArg {
    // Used as a temporary inside the call expression, so the text lives until the full expression
    // ends and the reference passed to the call stays valid.
    StringArg(ClsTask *task, int32_t index) { task->getStringArg(index, text); }
    operator const XString &() const { return text; }
    XString text;
};

// Runs fn on the archive object of a valid task and stores its boolean result.
template <class Fn> bool zipBool(ClsBase *object, ClsTask *task, Fn fn)
{
    ClsZip *zip = usable<ClsZip>(object, task);
    if (zip == nullptr)
        return false;
    // True here means only that the call ran; a false from fn appears only in the stored result.
    task->setBoolStatusResult(fn(*zip, task->getProgressEvent()));
    return true;
}

template <class Fn> bool zipInt(ClsBase *object, ClsTask *task, Fn fn)
{
    ClsZip *zip = usable<ClsZip>(object, task);
    if (zip == nullptr)
        return false;
    // The integer from the unzip calls is stored unchanged as the task's result.
    task->setIntResult(fn(*zip, task->getProgressEvent()));
    return true;
}

template <class Fn> bool entryBool(ClsBase *object, ClsTask *task, Fn fn)
{
    ZipEntryHandle *entry = usable<ZipEntryHandle>(object, task);
    if (entry == nullptr)
        return false;
    task->setBoolStatusResult(fn(*entry, task->getProgressEvent()));
    return true;
}

} // namespace

bool task_ClsZip_AppendFiles(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) {
        return z.AppendFiles(StringArg(task, 0), task->getBoolArg(1), p);
    });
}

bool task_ClsZip_AppendFilesEx(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) {
        return z.AppendFilesEx(StringArg(task, 0), task->getBoolArg(1), task->getBoolArg(2), task->getBoolArg(3),
                               task->getBoolArg(4), task->getBoolArg(5), p);
    });
}

bool task_ClsZip_AppendMultiple(ClsBase *zip, ClsTask *task)
{
    // The task is checked here because getObjectArg runs before zipBool's own checks. A missing,
    // wrong-type or invalid string-array argument refuses the task with no result stored.
    if (task == nullptr)
        return false;
    ClsStringArray *list = dynamic_cast<ClsStringArray *>(task->getObjectArg(0));
    if (list == nullptr || !list->isValidObject())
        return false;
    return zipBool(zip, task,
                   [&](ClsZip &z, ProgressEvent *p) { return z.AppendMultiple(*list, task->getBoolArg(1), p); });
}

bool task_ClsZip_AppendOneFileOrDir(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) {
        return z.AppendOneFileOrDir(StringArg(task, 0), task->getBoolArg(1), p);
    });
}

bool task_ClsZip_Extract(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.Extract(StringArg(task, 0), p); });
}

bool task_ClsZip_OpenZip(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.OpenZip(StringArg(task, 0), p); });
}

bool task_ClsZip_QuickAppend(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.QuickAppend(StringArg(task, 0), p); });
}

bool task_ClsZip_ExtractExe(ClsBase *zip, ClsTask *task)
{
    // Two text arguments, at positions 0 and 1, each held by its own temporary for the duration of
    // the call.
    return zipBool(zip, task,
                   [&](ClsZip &z, ProgressEvent *p) { return z.ExtractExe(StringArg(task, 0), StringArg(task, 1), p); });
}

bool task_ClsZip_Unzip(ClsBase *zip, ClsTask *task)
{
    return zipInt(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.Unzip(StringArg(task, 0), p); });
}

bool task_ClsZip_UnzipInto(ClsBase *zip, ClsTask *task)
{
    return zipInt(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.UnzipInto(StringArg(task, 0), p); });
}

bool task_ClsZip_UnzipMatching(ClsBase *zip, ClsTask *task)
{
    return zipInt(zip, task, [&](ClsZip &z, ProgressEvent *p) {
        return z.UnzipMatching(StringArg(task, 0), StringArg(task, 1), p);
    });
}

bool task_ClsZip_UnzipMatchingInto(ClsBase *zip, ClsTask *task)
{
    return zipInt(zip, task, [&](ClsZip &z, ProgressEvent *p) {
        return z.UnzipMatchingInto(StringArg(task, 0), StringArg(task, 1), p);
    });
}

bool task_ClsZip_UnzipNewer(ClsBase *zip, ClsTask *task)
{
    return zipInt(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.UnzipNewer(StringArg(task, 0), p); });
}

bool task_ClsZip_WriteToMemory(ClsBase *zip, ClsTask *task)
{
    ClsZip *z = usable<ClsZip>(zip, task);
    if (z == nullptr)
        return false;
    // The bytes are stored together with the success flag, so a failed write still stores a result
    // and this still returns true.
    DataBuffer out;
    const bool ok = z->WriteToMemory(out, task->getProgressEvent());
    task->setBinaryResult(ok, out);
    return true;
}

bool task_ClsZip_WriteZip(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.WriteZip(p); });
}

bool task_ClsZip_WriteZipAndClose(ClsBase *zip, ClsTask *task)
{
    return zipBool(zip, task, [&](ClsZip &z, ProgressEvent *p) { return z.WriteZipAndClose(p); });
}

bool task_ZipEntryHandle_AppendData(ClsBase *entry, ClsTask *task)
{
    return entryBool(entry, task, [&](ZipEntryHandle &e, ProgressEvent *p) {
        DataBuffer bytes;
        // The binary argument is filled into a local buffer that lives for the length of the call.
        task->getBinaryArg(0, bytes);
        return e.AppendData(bytes, p);
    });
}

bool task_ZipEntryHandle_AppendString(ClsBase *entry, ClsTask *task)
{
    return entryBool(entry, task, [&](ZipEntryHandle &e, ProgressEvent *p) {
        return e.AppendString(StringArg(task, 0), StringArg(task, 1), p);
    });
}

bool task_ZipEntryHandle_Extract(ClsBase *entry, ClsTask *task)
{
    return entryBool(entry, task, [&](ZipEntryHandle &e, ProgressEvent *p) { return e.Extract(StringArg(task, 0), p); });
}

bool task_ZipEntryHandle_ExtractInto(ClsBase *entry, ClsTask *task)
{
    return entryBool(entry, task,
                     [&](ZipEntryHandle &e, ProgressEvent *p) { return e.ExtractInto(StringArg(task, 0), p); });
}

bool task_ZipEntryHandle_Inflate(ClsBase *entry, ClsTask *task)
{
    ZipEntryHandle *e = usable<ZipEntryHandle>(entry, task);
    if (e == nullptr)
        return false;
    DataBuffer out;
    // Inflated bytes and the flag are stored together, as in WriteToMemory.
    const bool ok = e->Inflate(out, task->getProgressEvent());
    task->setBinaryResult(ok, out);
    return true;
}

bool task_ZipEntryHandle_UnzipToStream(ClsBase *entry, ClsTask *task)
{
    // As with AppendMultiple, the object at position 0 is checked before the entry and task; a
    // wrong-type object refuses the task.
    if (task == nullptr)
        return false;
    ByteStream *stream = dynamic_cast<ByteStream *>(task->getObjectArg(0));
    if (stream == nullptr || !stream->isValidObject())
        return false;
    return entryBool(entry, task, [&](ZipEntryHandle &e, ProgressEvent *p) { return e.UnzipToStream(*stream, p); });
}

bool task_ZipEntryHandle_UnzipToString(ClsBase *entry, ClsTask *task)
{
    ZipEntryHandle *e = usable<ZipEntryHandle>(entry, task);
    if (e == nullptr)
        return false;
    XString out;
    // Argument 0 is read as an integer and argument 1 as text. The text comes back with the
    // success flag even when the unzip fails.
    const bool ok = e->UnzipToString(task->getIntArg(0), StringArg(task, 1), out, task->getProgressEvent());
    task->setStringResult(ok, out);
    return true;
}

} // namespace vorlane
