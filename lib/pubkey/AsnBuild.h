// Small steps for building key structures as Asn1 trees.
#pragma once

namespace vorlane {

class Asn1;
class DataBuffer;
class LogBase;

// Appends child to parent (taking the child's reference); false when either is null (the
// child is released then) or the append fails.
bool asnAdd(Asn1 *parent, Asn1 *child);
// DER of the tree, whose reference is taken and released; false for a null root.
bool asnEncodeRelease(Asn1 *root, DataBuffer &out, LogBase &log);

} // namespace vorlane
