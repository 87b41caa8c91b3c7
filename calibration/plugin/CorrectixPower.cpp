// The power calibrations of the plug-in: the power meter link, the source power run and the receiver run.
#include "Correctix.h"

void TCorrectix::SetPowerDialogs(ISourcePowerDialog* source, IReceiversDialog* receivers)
{
    m_pSourcePowerDialog = source;
    m_pReceiversDialog = receivers;
}

ISourcePowerDialog* TCorrectix::SourcePowerDialog() const
{
    return m_pSourcePowerDialog ? m_pSourcePowerDialog : m_pDefaultSourcePowerDialog.get();
}

IReceiversDialog* TCorrectix::ReceiversDialog() const
{
    return m_pReceiversDialog ? m_pReceiversDialog : m_pDefaultReceiversDialog.get();
}
