// The asynchronous forms of the archive object's and the entry handle's methods: each takes its
// arguments out of a task, runs the method with the task's progress sink and stores the result
// in the task. False (nothing run) for a missing or invalid object or task.
#pragma once

namespace vorlane {

class ClsBase;
class ClsTask;

bool task_ClsZip_AppendFiles(ClsBase *zip, ClsTask *task);
bool task_ClsZip_AppendFilesEx(ClsBase *zip, ClsTask *task);
bool task_ClsZip_AppendMultiple(ClsBase *zip, ClsTask *task);
bool task_ClsZip_AppendOneFileOrDir(ClsBase *zip, ClsTask *task);
bool task_ClsZip_Extract(ClsBase *zip, ClsTask *task);
bool task_ClsZip_ExtractExe(ClsBase *zip, ClsTask *task);
bool task_ClsZip_OpenZip(ClsBase *zip, ClsTask *task);
bool task_ClsZip_QuickAppend(ClsBase *zip, ClsTask *task);
bool task_ClsZip_Unzip(ClsBase *zip, ClsTask *task);
bool task_ClsZip_UnzipInto(ClsBase *zip, ClsTask *task);
bool task_ClsZip_UnzipMatching(ClsBase *zip, ClsTask *task);
bool task_ClsZip_UnzipMatchingInto(ClsBase *zip, ClsTask *task);
bool task_ClsZip_UnzipNewer(ClsBase *zip, ClsTask *task);
bool task_ClsZip_WriteToMemory(ClsBase *zip, ClsTask *task);
bool task_ClsZip_WriteZip(ClsBase *zip, ClsTask *task);
bool task_ClsZip_WriteZipAndClose(ClsBase *zip, ClsTask *task);

bool task_ZipEntryHandle_AppendData(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_AppendString(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_Extract(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_ExtractInto(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_Inflate(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_UnzipToStream(ClsBase *entry, ClsTask *task);
bool task_ZipEntryHandle_UnzipToString(ClsBase *entry, ClsTask *task);

} // namespace vorlane
