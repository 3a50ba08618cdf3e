// One reference to a reference-counted library object, held for a test's duration.
#pragma once

namespace vorlane::testsupport {

template <class T> class HeldRef {
public:
    // addRef true: takes a reference of its own (to an object that is lent or not yet held);
    // false: takes over the reference the caller already owns.
    explicit HeldRef(T *obj, bool addRef = true) : p(obj)
    {
        if (p != nullptr && addRef)
            p->incRefCount();
    }
    ~HeldRef()
    {
        if (p != nullptr)
            p->decRefCount();
    }
    HeldRef(const HeldRef &) = delete;
    HeldRef &operator=(const HeldRef &) = delete;
    T *operator->() const { return p; }

    T *p;
};

} // namespace vorlane::testsupport
