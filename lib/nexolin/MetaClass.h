#pragma once
#include <string>
#include <typeinfo>
#include <vector>

#include "NexolinTypes.h"

class CBasePacket;
class CMetaClass;

// Run-time description of one packet class.
class NEXOLIN_API CMetaClassTemplateBase {
public:
    virtual ~CMetaClassTemplateBase() = default;
    virtual const char* ClassName() const = 0;
    virtual const std::type_info& TypeInfo() const = 0;
    virtual CBasePacket* Create() const = 0;
    // True when a packet of this class may be used where `base` is expected.
    virtual bool Inherit(const CMetaClassTemplateBase& base) const = 0;
    // True when `packet` is of this class or derived from it.
    virtual bool IsInstance(const CBasePacket* packet) const = 0;
    // The value wrapper of this meta-class, for class sets.
    CMetaClass CreateMetaClass() const;
};

template <class T>
class CMetaClassTemplate final : public CMetaClassTemplateBase {
public:
    explicit CMetaClassTemplate(const char* className) : m_name(className) {}
    const char* ClassName() const override { return m_name; }
    const std::type_info& TypeInfo() const override { return typeid(T); }
    CBasePacket* Create() const override { return new T(); }
    bool Inherit(const CMetaClassTemplateBase& base) const override
    {
        // A default-made T answers whether it is an instance of base's class.
        T probe;
        return base.IsInstance(&probe);
    }
    bool IsInstance(const CBasePacket* packet) const override
    {
        return packet && dynamic_cast<const T*>(packet) != nullptr;
    }
private:
    const char* m_name;
};

// A value wrapper around a meta-class; equality is equality of the class names.
class NEXOLIN_API CMetaClass {
public:
    CMetaClass() = default;
    CMetaClass(const CMetaClassTemplateBase& t) : m_t(&t) {}
    const char* ClassName() const { return m_t ? m_t->ClassName() : ""; }
    const std::type_info& TypeInfo() const { return m_t ? m_t->TypeInfo() : typeid(void); }
    CBasePacket* Create() const { return m_t ? m_t->Create() : nullptr; }
    bool Inherit(const CMetaClass& base) const { return m_t && base.m_t && m_t->Inherit(*base.m_t); }
    bool IsInstance(const CBasePacket* p) const { return m_t && m_t->IsInstance(p); }
    bool operator==(const CMetaClass& o) const;
    bool operator!=(const CMetaClass& o) const { return !(*this == o); }
    bool IsValid() const { return m_t != nullptr; }

private:
    const CMetaClassTemplateBase* m_t = nullptr;
};

// An ordered set without duplicates (by the element's equality), built by a constructor and a chain of Add.
template <class T>
class CSimpleSet {
public:
    CSimpleSet() = default;
    explicit CSimpleSet(const T& first) { m_items.push_back(first); }
    CSimpleSet& Add(const T& item)
    {
        for (const auto& i : m_items)
            if (i == item) return *this;
        m_items.push_back(item);
        return *this;
    }
    bool Contains(const T& item) const
    {
        for (const auto& i : m_items)
            if (i == item) return true;
        return false;
    }
    int Count() const { return static_cast<int>(m_items.size()); }
    const T& operator[](int i) const { return m_items[static_cast<size_t>(i)]; }
    typename std::vector<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
};

using CClassSet = CSimpleSet<CMetaClass>;
