// LZMA compression for ZIP entries (method 14) through liblzma's raw LZMA1 encoder: level 5 with
// a 16 MiB dictionary, lc 3, lp 0, pb 2, normal mode, 32 fast bytes, a BT4 match finder and no
// end marker (the ZIP headers carry the size). Writes the 5 property bytes, then the data.
#pragma once

namespace vorlane {

class LogBase;
class ProgressMonitor;
class _voDataSource;
class _voOutput;

// True when the whole source was coded and written; logs nothing itself.
bool lzmaCompressSourceToOutput(_voDataSource &source, _voOutput &output, ProgressMonitor *monitor, LogBase &log);

} // namespace vorlane
