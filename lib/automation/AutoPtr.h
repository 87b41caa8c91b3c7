#pragma once
// Holder of one reference of an intrusively counted object (AddRef/Release).
#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class AutoPtr {
public:
    AutoPtr() noexcept = default;
    AutoPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own; the caller keeps the one it had.
    AutoPtr(T* p) noexcept : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    AutoPtr(const AutoPtr& other) noexcept : AutoPtr(other.m_p) {}
    AutoPtr(AutoPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    AutoPtr(const AutoPtr<U>& other) noexcept : AutoPtr(static_cast<T*>(other.Get()))
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    AutoPtr(AutoPtr<U>&& other) noexcept : m_p(other.Detach())
    {
    }
    ~AutoPtr() { Reset(); }

    AutoPtr& operator=(AutoPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Takes over a reference that the caller already owns (no AddRef).
    static AutoPtr Adopt(T* p) noexcept
    {
        AutoPtr r;
        r.m_p = p;
        return r;
    }
    // Gives the reference away to the caller (no Release).
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const AutoPtr& a, const AutoPtr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const AutoPtr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// A new object with its first reference held by the result.
template <class T, class... A>
AutoPtr<T> MakeAuto(A&&... args)
{
    return AutoPtr<T>(new T(std::forward<A>(args)...));
}
