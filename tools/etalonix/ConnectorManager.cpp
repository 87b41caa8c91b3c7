#include "ConnectorManager.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "MessageBox.h"
#include "TextHelpers.h"

using platform::MessageBox;

namespace {
std::string UsageText(const CEConnector& c)
{
    return c.type + GenderShortName(c.record.gender) + Tr(" используется в ") + std::to_string(c.usage) +
           (c.usage == 1 ? Tr(" мере. \n") : Tr(" мерах. \n"));
}
}  // namespace

CConnectorManager::CConnectorManager(KitModel& model) : TWorkingList(model.connectors), m_model(model) {}

std::vector<std::string> CConnectorManager::EntryCells(const CEConnector& c, int row) const
{
    return {std::to_string(row + 1), c.type.empty() ? " " : c.type, GenderName(c.record.gender),
            MediaDisplayName(c.media)};
}

void CConnectorManager::RebuildTypeCatalogue()
{
    if (RowCount() == 0)
        return;
    auto& catalogue = m_model.connectorTypeCatalogue;
    catalogue.clear();
    // The rows are the entries not deleted, in order; each text once, found in one look however many.
    std::unordered_set<std::string> seen;
    for (const CEConnector& c : m_working)
        if (c.state != osDeleted && seen.insert(c.type).second)
            catalogue.push_back(c.type);
}

bool CConnectorManager::RunEditor(CEConnector& c)
{
    RebuildTypeCatalogue();
    // A changed connector must differ from every other one of the list as it stands in the dialog, those
    // added in it included.
    std::vector<CEConnector> compare;
    for (const CEConnector& w : m_working)
        if (w.state != osDeleted && &w != &c)
            compare.push_back(w);
    CConnectorEditor editor(m_model, std::move(compare));
    editor.Begin(c);
    return editConnector && editConnector(editor, c);
}

bool CConnectorManager::New()
{
    m_draft = CEConnector{};
    m_draft.state = osNew;
    m_draft.record.gender = CONNECTOR_FEMALE;
    m_draft.record.width = 0.023;
    m_draft.record.height = 0.01;
    m_draft.record.radius = 0;
    m_draft.type = "3,5/SMA";
    m_draft.media = "coaxial";
    if (!RunEditor(m_draft))
        return false;
    m_working.push_back(m_draft);
    SelectLast();
    return true;
}

bool CConnectorManager::Edit()
{
    CEConnector* c = EntryToEdit();
    return c && RunEditor(*c);
}

bool CConnectorManager::Delete()
{
    if (m_selected < 0)
        return false;
    const int index = RowToEntryIndex(m_selected);
    CEConnector& c = m_working[index];
    if (c.usage >= 1) {
        std::string text = Tr("Соеденитель ") + UsageText(c) +
                           Tr("Удаление приведет к потере данных о соеденителях в этих мерах!\n") +
                           Tr("Вы уверены что хотите удалить его?");
        if (MessageBox(text, Tr("Подтверждение удаления соеденителя"),
                       platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
            return false;
    }
    // New entries are marked too (not dropped): the main window then moves the standards' references
    // past it as for a saved one, and drops it without a library deletion.
    c.state = osDeleted;
    c.usage = 0;
    SelectAfterRemoval();
    return true;
}

void CConnectorManager::Commit()
{
    m_model.connectors = m_working;
}

// ---------------------------------------------------------------------------------------------------------

CConnectorEditor::CConnectorEditor(KitModel& model, std::vector<CEConnector> compareWith)
    : m_model(model), m_compareWith(std::move(compareWith))
{
}

std::string CConnectorEditor::MediaText(int media)
{
    return media == mdWafer ? "wafer" : media == mdWaveguide ? "waveguide" : "coaxial";
}

int CConnectorEditor::MediaIndex(const std::string& text)
{
    // In any letter case, as the library reads the media when it models a standard.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "wafer" ? mdWafer : lower == "waveguide" ? mdWaveguide : mdCoaxial;
}

void CConnectorEditor::Begin(const CEConnector& connector)
{
    m_copy = connector;
    m_changed = false;
    m_focusType = false;
    auto& catalogue = m_model.connectorTypeCatalogue;
    const int count = EbkGetStringCount(EBK_LIST_CONNECTOR_TYPES);
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[256] = {};
        if (EbkGetStringByIndex(EBK_LIST_CONNECTOR_TYPES, i, buffer, 256) != 0)
            continue;
        const std::string text = CutRecordText(WideToUtf8(buffer));
        std::erase(catalogue, text);
        catalogue.push_back(text);
    }
    m_choices.clear();
    for (const std::string& t : catalogue)
        if (!t.empty())
            m_choices.push_back(t);
    auto match = std::find(m_choices.begin(), m_choices.end(), connector.type);
    type = match != m_choices.end() ? *match : (m_choices.empty() ? std::string() : m_choices.front());
    m_shownType = type;
    media = MediaIndex(connector.media);
    gender = connector.record.gender;
    width = connector.record.width;
    height = connector.record.height;
    radius = connector.record.radius;
}

bool CConnectorEditor::IsConnectorUnique(const CEConnector& c) const
{
    for (const CEConnector& o : m_compareWith) {
        if (o.state == osDeleted)
            continue;
        if (o.type == c.type && o.record.gender == c.record.gender && o.record.width == c.record.width &&
            o.record.height == c.record.height && o.record.radius == c.record.radius && o.media == c.media)
            return false;
    }
    return true;
}

bool CConnectorEditor::Accept()
{
    m_focusType = false;
    if (Trim(type).empty() && media == mdCoaxial) {
        MessageBox(Tr("Необходимо ввести тип соединителя."), Tr("Внимание"),
                   platform::MB_OK | platform::MB_ICONWARNING);
        m_focusType = true;
        return false;
    }
    // A media left as shown keeps the stored text (another program's "Waveguide" or a media the list does not
    // name), and so does the type a non-coaxial connector does not show: OK changes only what was changed.
    const bool sameMedia = media == MediaIndex(m_copy.media);
    const std::string mediaText = sameMedia ? m_copy.media : MediaText(media);
    // A type the list does not hold (none stored, with a media shown as coaxial) is shown as the list's first
    // one: left as shown, the stored one stays.
    const bool typeAsShown = sameMedia && type == m_shownType && m_shownType != m_copy.type;
    const std::string typeText = media == mdCoaxial ? (typeAsShown ? m_copy.type : CutRecordText(type))
                                 : sameMedia        ? m_copy.type
                                                    : std::string();
    CEConnector edited = m_copy;
    edited.record.gender = gender;
    edited.record.width = width;
    edited.record.height = height;
    edited.record.radius = radius;
    edited.media = mediaText;
    edited.type = typeText;
    m_changed = edited.record.gender != m_copy.record.gender || edited.record.width != m_copy.record.width ||
                edited.record.height != m_copy.record.height || edited.record.radius != m_copy.record.radius ||
                edited.media != m_copy.media || edited.type != m_copy.type;
    const bool isNew = m_copy.state == osNew;
    if ((!m_changed && !isNew) || IsConnectorUnique(edited)) {
        m_copy = edited;
        if (m_copy.usage > 0 && m_changed) {
            std::string text = Tr("Соединитель ") + UsageText(m_copy) + Tr("Вы уверены что хотите изменить его?");
            return MessageBox(text, Tr("Подтверждение изменения соеденителя"),
                              platform::MB_YESNO | platform::MB_ICONWARNING) == platform::IDYES;
        }
        return true;
    }
    MessageBox(Tr("Данный соединитель совпадает с одним из уже существующих. Необходимо изменить параметры "
                  "соединителя."),
               Tr("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
    return false;
}

void CConnectorEditor::Apply(CEConnector& connector) const
{
    if (m_changed)
        connector = m_copy;
    if (connector.state == osUnchanged)
        connector.state = osChanged;
}
