#pragma once
// The sync-output plug-in: keeps the device's last answer for parameter 8 (the sync-output table), shows
// the dialog when a packet arrives on "show", and sends the edited table on "outcmd".
//
// Inputs: "show" (any packet opens the dialog), "incmd" (device answers). Output: "outcmd" (parameter 8).
// Everything but Register, Initialize and Finalize runs in the GUI thread.
#include <functional>

#include <BasePlugin.h>

#include "SyncTable.h"

class QObject;
class TFormSyncConfiguration;

class TTrigport : public CBasePlugin {
public:
    TTrigport();
    ~TTrigport() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Finalize() override;

    void InputCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void ShowSyncForm(ISubscriber* subscriber, CBasePacket* packet, bool& handled);

    // The dialog's events.
    void EventChannelChange(QObject* sender);
    void EventValueChange(QObject* sender);
    void OnConfigApplyClick(QObject* sender);

    // Runs the dialog modally and gives its result (1 OK); tests put their own in place of exec().
    using DialogRunner = std::function<int(TFormSyncConfiguration& form)>;
    void SetDialogRunner(DialogRunner runner) { m_runner = std::move(runner); }

    const trigport::CSyncTable& Table() const { return m_table; }

private:
    // Shows output k in the controls; their signals are blocked so that filling writes nothing back.
    void ShowOutput(int k);
    int SelectedOutput() const;

    trigport::CSyncTable m_table;
    CInLinkPoint* m_incmd = nullptr;
    CInLinkPoint* m_show = nullptr;
    COutLinkPoint* m_outcmd = nullptr;
    TFormSyncConfiguration* m_form = nullptr;  // while the dialog is shown
    DialogRunner m_runner;
};
