// The one place where ZIP compression methods are dispatched, for writing and for reading.
// Every method the archive code knows goes through these two functions; a codec that is added
// later joins by its case here and nowhere else.
#pragma once

#include <cstdint>

namespace vorlane {

class LogBase;
class ProgressMonitor;
class _voDataSource;
class _voOutput;

// Whether entries can be written with the method here.
bool zipCanCompressWith(int32_t method);
// The version needed to extract that the method asks for (20 when it asks for nothing more).
uint16_t zipVersionNeededFor(int32_t method);
// Compresses everything the source yields into the output, with the method's own prefix
// bytes. Logs its failure text.
bool zipCompressData(int32_t method, int32_t level, _voDataSource &source, _voOutput &output,
                     ProgressMonitor *monitor, LogBase &log);
// Decodes an entry's data (already decrypted by the source's transform) into the output.
// flags are the entry's general-purpose bits (implode options); uncompressedSize its recorded
// size. Refuses unknown methods with "Unsupported compression method.".
bool zipDecompressData(int32_t method, uint16_t flags, _voDataSource &source, uint64_t uncompressedSize,
                       _voOutput &output, ProgressMonitor *monitor, LogBase &log);

} // namespace vorlane
