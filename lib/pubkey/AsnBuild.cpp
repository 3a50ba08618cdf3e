/*
 * Helpers that link Asn1 nodes into a tree and encode a finished tree to DER, passing node
 * references along so callers need not release them themselves on failure.
 */
#include "lib/pubkey/AsnBuild.h"

#include "lib/core/RefCountedObject.h"
#include "lib/pubkey/Asn1.h"

namespace vorlane {

bool asnAdd(Asn1 *parent, Asn1 *child)
{
    if (parent == nullptr || child == nullptr) {
        if (child != nullptr)
            child->decRefCount();
        return false;
    }
    return parent->appendPart(child);
}

bool asnEncodeRelease(Asn1 *root, DataBuffer &out, LogBase &log)
{
    if (root == nullptr)
        return false;
    RefCountedObjectOwner holder;
    holder.set(root);
    return root->encodeToDer(out, false, log);
}

} // namespace vorlane
