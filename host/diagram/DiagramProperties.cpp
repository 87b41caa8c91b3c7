#include "DiagramProperties.h"

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <Catalogue.h>
#include <PageViews.h>

#include <memory>

#include "TraceDiagram.h"

namespace {

class CDiagramProperties : public QWidget {
public:
    explicit CDiagramProperties(TTraceDiagram* diagram) : m_diagram(diagram)
    {
        setObjectName("DiagramProperties");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* menuButton = new QToolButton(this);
        menuButton->setText(QString::fromUtf8(TrSarvena("Меню трассы")));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        menuButton->setMenu(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { BuildMenu(menu); });
        layout->addWidget(menuButton);

        std::lock_guard<std::recursive_mutex> g(m_diagram->Lock());
        // A page's control may change the filters at once (Enter in the 0 Hz field applies): never while
        // the processing thread runs them.
        const PageAction locked = [diagram = m_diagram](const std::function<void()>& act) {
            std::lock_guard<std::recursive_mutex> held(diagram->Lock());
            act();
        };
        auto* tabs = new QTabWidget(this);
        // The pages' titles are read whole: the dock is as wide as they need, rather than cutting a title or
        // hiding a page behind scroll buttons.
        tabs->setElideMode(Qt::ElideNone);
        tabs->setUsesScrollButtons(false);
        m_apply = new QPushButton(QString::fromUtf8(TrSarvena("Применить")), this);
        m_apply->setEnabled(false);
        // Enter presses it when it has the focus, as the space bar does (Qt does that only in dialogs).
        m_apply->setAutoDefault(true);
        for (CPropPageBase* page : m_diagram->Pages()) {
            if (CPageControlSet* bar = page->GetToolBar()) layout->addWidget(CreatePageToolBar(bar, this, locked));
            if (CPageControlSet* frame = page->GetFrame()) {
                const int i =
                    tabs->addTab(CreatePageFrameWidget(frame, nullptr, locked), QString::fromStdString(page->GetTitle(false)));
                tabs->setTabToolTip(i, QString::fromStdString(page->GetHint()));
            }
            page->SetChangeHandler([this](CPropPageBase*) { m_apply->setEnabled(true); });
            page->Update();
        }
        layout->addWidget(tabs);
        layout->addWidget(m_apply);
        layout->addStretch(1);
        connect(m_apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
    }

    ~CDiagramProperties() override
    {
        std::lock_guard<std::recursive_mutex> g(m_diagram->Lock());
        for (CPropPageBase* page : m_diagram->Pages()) page->SetChangeHandler(nullptr);
    }

private:
    void BuildMenu(QMenu* menu)
    {
        menu->clear();
        std::lock_guard<std::recursive_mutex> g(m_diagram->Lock());
        m_menu = std::make_unique<CPageMenuItem>();
        for (CPropPageBase* page : m_diagram->Pages()) {
            // A page that holds edits not yet applied shows them, and its menu offers them.
            if (!page->HasChanges()) page->Update();
            page->PrepareMenu(m_menu.get());
        }
        FillQtMenu(menu, m_menu.get(), [this] { ApplyPages(); });
    }

    void ApplyPages()
    {
        {
            std::lock_guard<std::recursive_mutex> g(m_diagram->Lock());
            for (CPropPageBase* page : m_diagram->Pages())
                if (page->HasChanges()) page->Apply();
        }
        m_apply->setEnabled(false);
        m_diagram->ServeReprocess();
    }

    TTraceDiagram* m_diagram;
    QPushButton* m_apply = nullptr;
    std::unique_ptr<CPageMenuItem> m_menu;
};

}  // namespace

QWidget* CreateDiagramProperties(TTraceDiagram* diagram)
{
    return new CDiagramProperties(diagram);
}
