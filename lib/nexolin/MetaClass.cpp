/*
 * Compares meta-classes first by pointer and then by class name, so two empty wrappers are equal,
 * and wraps a description as a value.
 */
#include "MetaClass.h"

#include <cstring>

bool CMetaClass::operator==(const CMetaClass& o) const
{
    if (m_t == o.m_t) return true;
    if (!m_t || !o.m_t) return false;
    return std::strcmp(m_t->ClassName(), o.m_t->ClassName()) == 0;
}

CMetaClass CMetaClassTemplateBase::CreateMetaClass() const
{
    return CMetaClass(*this);
}
