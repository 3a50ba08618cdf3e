// Streaming encryption: a data source is read in chunks of 64,000 bytes and encrypted through
// the cipher framework into an output sink, carrying less than one segment unit from chunk to
// chunk. Any source and sink of the runtime serve: files, memory, the stream objects.
#pragma once

#include "lib/crypto/Cipher.h"
#include "lib/runtime/DataSource.h"
#include "lib/runtime/Output.h"
