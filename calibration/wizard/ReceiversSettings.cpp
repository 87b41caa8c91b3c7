/*
 * Keeps two copies of each receiver's enabled flag and power offset: a working copy that is edited
 * and a stored copy. It also keeps a per-receiver calibration flag and the powers of ports 0 and
 * 1. Every setter ignores a receiver or port out of range. Store copies working to stored, and
 * Restore copies stored back to working.
 */
#include "ReceiversSettings.h"

CReceiversSettings::SReceiver CReceiversSettings::Get(int receiver, bool stored) const
{
    // An invalid receiver reads as a default SReceiver.
    if (!Valid(receiver)) return {};
    return stored ? m_Stored[receiver] : m_Working[receiver];
}

void CReceiversSettings::SetWorkingEnabled(int receiver, bool enabled)
{
    if (Valid(receiver)) m_Working[receiver].enabled = enabled;
}

void CReceiversSettings::SetWorkingOffset(int receiver, double offset)
{
    if (Valid(receiver)) m_Working[receiver].offset = offset;
}

void CReceiversSettings::SetStoredEnabled(int receiver, bool enabled)
{
    if (Valid(receiver)) m_Stored[receiver].enabled = enabled;
}

void CReceiversSettings::SetStoredOffset(int receiver, double offset)
{
    if (Valid(receiver)) m_Stored[receiver].offset = offset;
}

void CReceiversSettings::SetCalibrationPresent(int receiver, bool present)
{
    if (Valid(receiver)) m_bPresent[receiver] = present;
}

void CReceiversSettings::SetPortPower(int port, double power)
{
    if (port == 0 || port == 1) m_dPortPower[port] = power;
}

double CReceiversSettings::InputPower(int receiver, bool stored) const
{
    // For example, an offset of -3 on a port whose PortPower is 10 gives 7.
    return Get(receiver, stored).offset + PortPower(PortOf(receiver));
}

void CReceiversSettings::Store()
{
    for (int r = 0; r < rnCount; ++r) m_Stored[r] = m_Working[r];
}

void CReceiversSettings::Restore()
{
    for (int r = 0; r < rnCount; ++r) m_Working[r] = m_Stored[r];
}
