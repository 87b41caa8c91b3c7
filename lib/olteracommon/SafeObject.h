#pragma once
#include "RecursiveLock.h"

// A recursive lock shared by objects whose state is touched from several threads.
class CSafeObject {
public:
    CSafeObject() = default;
    virtual ~CSafeObject() = default;
    CSafeObject(const CSafeObject&) = delete;
    CSafeObject& operator=(const CSafeObject&) = delete;

    void Lock() const { m_mutex.lock(); }
    bool TryLock() const { return m_mutex.try_lock(); }
    void Unlock() const { m_mutex.unlock(); }

private:
    mutable CRecursiveLock m_mutex;
};

// Scoped holder of a CSafeObject.
class CSafeLock {
public:
    explicit CSafeLock(const CSafeObject& o) : m_obj(o) { m_obj.Lock(); }
    ~CSafeLock() { m_obj.Unlock(); }
    CSafeLock(const CSafeLock&) = delete;
    CSafeLock& operator=(const CSafeLock&) = delete;

private:
    const CSafeObject& m_obj;
};
