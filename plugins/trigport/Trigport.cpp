/*
 * Joins device answers, the show request and the dialog to a CSyncTable. Answers on "incmd" go to
 * Store at any time. A packet on "show" builds the dialog on the stack, opens an edit on the table
 * and runs it modally; m_form points at the dialog only for that run. The form's three callbacks
 * write user changes into the table. Apply or OK turn the working copy into a packet sent on
 * "outcmd". Finalize detaches both handlers and drops both table copies.
 */
#include "Trigport.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <OltSpinEdit.h>

#include <Assert.h>
#include <Catalogue.h>
#include <DevCommand.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <Packets.h>

#include "FormSyncConfiguration.h"

using namespace trigport;

TTrigport::TTrigport() = default;

TTrigport::~TTrigport() = default;

int TTrigport::Register(pugi::xml_node)
{
    RegisterInLinkPoint("show", CClassSet(CDoublePacket::Class()));
    RegisterInLinkPoint("incmd", CClassSet(CDevCommand::Class()));
    RegisterOutLinkPoint("outcmd", CClassSet(CDevCommand::Class()));
    return 0;
}

int TTrigport::Initialize(IEnvironmentInterface* environment, pugi::xml_node)
{
    m_pEnvironment = environment;
    m_table.Clear();
    // Each pointer is assigned even when the assertion reports it missing; the handlers below are
    // attached only to link points that were found.
    SV_ASSERT((m_incmd = GetInLinkPoint("incmd")) != nullptr, "TTrigport", "Initialize");
    SV_ASSERT((m_show = GetInLinkPoint("show")) != nullptr, "TTrigport", "Initialize");
    SV_ASSERT((m_outcmd = GetOutLinkPoint("outcmd")) != nullptr, "TTrigport", "Initialize");
    if (m_show) m_show->SetEventHandler(this, &TTrigport::ShowSyncForm, true);
    if (m_incmd) m_incmd->SetEventHandler(this, &TTrigport::InputCommand, true);
    return 0;
}

int TTrigport::Finalize()
{
    // An empty handler detaches, so no packet reaches this object after Finalize.
    if (m_show) m_show->SetEventHandler(InLinkEventHandler{}, true);
    if (m_incmd) m_incmd->SetEventHandler(InLinkEventHandler{}, true);
    m_table.Clear();
    return 0;
}

void TTrigport::InputCommand(ISubscriber* subscriber, CBasePacket* packet, bool&)
{
    if (!SV_ASSERT(subscriber != nullptr, "TTrigport", "InputCommand")) return;
    if (!SV_ASSERT(packet != nullptr, "TTrigport", "InputCommand")) return;
    // Every answer the device plug-in relays comes here; commands without a parameter are not ours.
    if (!dynamic_cast<CDevParameter*>(packet)) return;
    std::string why;
    // Stored and Ignored pass silently; only Refused and Malformed answers are logged, with
    // Store's reason.
    switch (m_table.Store(packet, &why)) {
    case EAnswer::Refused:
        LogEvent(FormatArgs(TrSarvena("%0: прибор отклонил таблицу синхровыходов (%1)"), Name(), why.c_str()));
        break;
    case EAnswer::Malformed:
        LogEvent(FormatArgs(TrSarvena("%0: повреждённая таблица синхровыходов не принята (%1)"), Name(), why.c_str()));
        break;
    default:
        break;
    }
}

void TTrigport::ShowSyncForm(ISubscriber*, CBasePacket*, bool&)
{
    if (m_form) return;  // already shown (a packet during its modal loop)
    // Without a stored answer the show packet is simply dropped, not kept for later.
    if (!m_table.HasAnswer()) return;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        LogEvent(TrSarvena("Окно настройки синхровыходов недоступно без графической оболочки"));
        return;
    }
    // The form lives only for this call; m_form is cleared before it is destroyed.
    TFormSyncConfiguration form(GetParent());
    form.OnApply = [this](QObject* s) { OnConfigApplyClick(s); };
    form.OnChannelChange = [this](QObject* s) { EventChannelChange(s); };
    form.OnValueChange = [this](QObject* s) { EventValueChange(s); };
    form.ButtonApply->setEnabled(false);
    m_form = &form;
    // This cannot fail here, because HasAnswer was checked above.
    m_table.BeginEdit();
    for (int k = 0; k < kOutputs; ++k) form.SetPanelActive(k, m_table.OutputActive(k));
    {
        // The blocker stops EventChannelChange from firing before the table is open; ShowOutput(0)
        // fills the controls explicitly instead.
        const QSignalBlocker block(form.CBChannel);
        form.CBChannel->setCurrentIndex(0);
    }
    ShowOutput(0);
    // Result 1 is Accepted. Any other result, such as Cancel, sends nothing.
    const int result = m_runner ? m_runner(form) : form.exec();
    // OK sends the working copy even if Apply already sent the same table, because
    // OnConfigApplyClick does not check ApplyEnabled.
    if (result == QDialog::Accepted) OnConfigApplyClick(nullptr);
    // Unsent edits are discarded here.
    m_table.EndEdit();
    m_form = nullptr;
}

int TTrigport::SelectedOutput() const
{
    // Gives -1 without a dialog, which the table's Valid rejects.
    return m_form ? m_form->CBChannel->currentIndex() : -1;
}

void TTrigport::ShowOutput(int k)
{
    if (!m_form || k < 0 || k >= kOutputs) return;
    const CSyncTable::SOutput o = m_table.Output(k);
    const QSignalBlocker b1(m_form->CBoxSyncMode), b2(m_form->CheckBoxInvertion), b3(m_form->OltSpinEditDuration);
    // An unknown code shows no selection; a duration outside the spin's range is shown clamped but stays
    // in the table until the user changes it.
    m_form->CBoxSyncMode->setCurrentIndex(o.modeIndex);
    m_form->CheckBoxInvertion->setChecked(o.inverted);
    // d != d holds only for NaN, which is shown as 1. After the clamp, a stored 300 shows as 255
    // and 0 shows as 1.
    const double d = o.duration != o.duration ? kMinDuration : o.duration;
    m_form->SetDuration(static_cast<int>(std::clamp<double>(d, kMinDuration, kMaxDuration)));
}

void TTrigport::EventChannelChange(QObject*)
{
    ShowOutput(SelectedOutput());
}

void TTrigport::EventValueChange(QObject* sender)
{
    if (!m_form) return;
    const int k = SelectedOutput();
    if (sender == m_form->CBoxSyncMode) {
        const int index = m_form->CBoxSyncMode->currentIndex();
        m_table.SetMode(k, index);
        // A cleared selection (-1) leaves the panel alone. Index 0 makes it plain, and any other
        // index draws it red.
        if (index >= 0) m_form->SetPanelActive(k, index > 0);
    } else if (sender == m_form->CheckBoxInvertion) {
        m_table.SetInverted(k, m_form->CheckBoxInvertion->isChecked());
    } else if (sender == m_form->OltSpinEditDuration) {
        m_table.SetDuration(k, m_form->Duration());
    }
    // This only enables Apply; it is disabled again only after a successful send.
    if (m_table.ApplyEnabled()) m_form->ButtonApply->setEnabled(true);
}

void TTrigport::OnConfigApplyClick(QObject*)
{
    std::unique_ptr<CDevParameter> packet = m_table.MakeApply();
    if (!packet) return;
    // -3 stands in for a missing out link point. Any nonzero result from Send counts as failure.
    const int r = m_outcmd ? m_outcmd->Send(packet.get()) : -3;
    const bool sent = r == 0;
    if (sent)
        packet.release();  // the queue owns it
    m_table.Applied(sent);
    // The flag is re-read, so after a failed send Apply stays enabled for a retry.
    if (m_form) m_form->ButtonApply->setEnabled(m_table.ApplyEnabled());
    if (!sent) {
        const std::string text = TrSarvena("Не удалось отправить таблицу синхровыходов прибору");
        LogEvent(FormatArgs(TrSarvena("%0: %1 (код %2)"), Name(), text.c_str(), std::to_string(r).c_str()));
        platform::MessageBox(text, TrSarvena("Дополнительная синхронизация"), platform::MB_OK | platform::MB_ICONERROR);
    }
}
