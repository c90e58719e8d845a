/*
 * Provides an owning pointer, an owning array and a base that removes copying. AutoPtr deletes its
 * object on destruction or Reset, and moves pass ownership through Release. AutoArray keeps a
 * value-initialized new[] array together with its count.
 */
#pragma once
// Owning pointer and owning array used for images, negatives and the median store.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "sdk/core/errors.h"

template <typename T>
class AutoPtr {
public:
    AutoPtr() = default;
    explicit AutoPtr(T* p) : fPtr(p) {}
    AutoPtr(AutoPtr&& o) noexcept : fPtr(o.Release()) {}
    AutoPtr& operator=(AutoPtr&& o) noexcept
    {
        // A self-move keeps the object: Release empties this pointer, then Reset stores the same
        // object back.
        Reset(o.Release());
        return *this;
    }
    AutoPtr(const AutoPtr&) = delete;
    AutoPtr& operator=(const AutoPtr&) = delete;
    ~AutoPtr() { delete fPtr; }

    T* Get() const { return fPtr; }
    T* Release()
    {
        T* p = fPtr;
        fPtr = nullptr;
        return p;
    }
    // The old object is deleted after the new one is stored, so the new one may be made from it.
    void Reset(T* p = nullptr)
    {
        // Without this check, resetting to the held pointer would delete the object it keeps.
        if (p == fPtr) return;
        T* old = fPtr;
        fPtr = p;
        delete old;
    }
    T* operator->() const { return fPtr; }
    T& operator*() const { return *fPtr; }
    explicit operator bool() const { return fPtr != nullptr; }

private:
    T* fPtr = nullptr;
};

template <typename T>
class AutoArray {
public:
    AutoArray() = default;
    explicit AutoArray(size_t count) { Reset(count); }
    AutoArray(AutoArray&&) noexcept = default;
    AutoArray& operator=(AutoArray&&) noexcept = default;

    void Reset(size_t count = 0)
    {
        // The old array is freed first; if the allocation then fails, the array stays empty with
        // count 0 and the error is raised as 100005.
        fData.reset();
        fCount = 0;
        if (count) {
            try {
                fData.reset(new T[count]());
            } catch (const std::bad_alloc&) {
                ThrowMemoryFull();
            }
            fCount = count;
        }
    }
    T* Get() const { return fData.get(); }
    size_t Count() const { return fCount; }
    T& operator[](size_t i) const { return fData[i]; }

private:
    std::unique_ptr<T[]> fData;
    size_t fCount = 0;
};

// Derived classes cannot be copied; the protected constructor and destructor let this class serve
// only as a base.
class dng_uncopyable {
protected:
    dng_uncopyable() = default;
    ~dng_uncopyable() = default;

public:
    dng_uncopyable(const dng_uncopyable&) = delete;
    dng_uncopyable& operator=(const dng_uncopyable&) = delete;
};
