// Asks every object of a parsed tree for its members and every array for its elements, so that
// all the nodes of the tree exist (a parse makes them only when they are first asked for).
#pragma once

#include "lib/text/Json.h"

#include <vector>

namespace vorlane {

inline void visitAllJsonNodes(_voJsonObject *root)
{
    std::vector<_voJsonBase *> pending{root};
    while (!pending.empty()) {
        _voJsonBase *node = pending.back();
        pending.pop_back();
        if (node->m_kind == _voJsonBase::kKindObject) {
            auto *obj = static_cast<_voJsonObject *>(node);
            for (int32_t i = 0; i < obj->numMembers(); ++i)
                if (obj->memberAt(i)->m_value != nullptr)
                    pending.push_back(obj->memberAt(i)->m_value);
            continue;
        }
        auto *v = static_cast<_voJsonValue *>(node);
        if (v->isObject())
            pending.push_back(v->m_object);
        if (v->isArray())
            for (int32_t i = 0; i < v->arraySize(); ++i)
                pending.push_back(static_cast<_voJsonBase *>(v->elementList()->elementAt(i)));
    }
}

} // namespace vorlane
