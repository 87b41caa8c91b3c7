// A column splitter: sends chosen columns of every matrix that arrives on "data" on the outputs "out1",
// "out2", ... The columns of a device plug-in's chunk matrices are parts of the whole sweep (its point
// count and the chunk's offset), so what leaves are vector parts that the processing plug-ins line up.
// Setting: columns, the column numbers (from 0) in output order, comma-separated (default "1").
// A refused column waits, and no further matrix is read until every column of the last one has gone.
#include <memory>
#include <string>
#include <vector>

#include "BasePlugin.h"
#include "Catalogue.h"
#include "FormatArgs.h"
#include "Log.h"
#include "Packets.h"
#include "TextHelpers.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: выбор столбцов");

class TExColumnSplit : public CExBasePlugin {
public:
    int Register(pugi::xml_node parameters) override
    {
        m_columns.clear();
        const std::string list = GetNodeStringValue(parameters, "@columns", "1");
        // One pass over the list, and no more outputs than there are columns to choose from.
        ForEachField(list, ',', [&](std::string_view field) {
            long long c = -1;
            if (TextToInt(Trim(std::string(field)), c) && c >= 0 && c < 1000) m_columns.push_back(static_cast<int>(c));
            return m_columns.size() < 1000;
        });
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        const CClassSet vectors = CClassSet(CDoubleVector::Class()).Add(CDoubleVectorPart::Class());
        for (std::size_t i = 0; i < m_columns.size(); ++i)
            m_outputs.push_back(RegisterOutLinkPoint(("out" + std::to_string(i + 1)).c_str(), vectors));
        m_pending.resize(m_columns.size());
        return 0;
    }
    int Process() override
    {
        for (;;) {
            // Every column of the last matrix goes before the next matrix is read.
            for (std::size_t i = 0; i < m_pending.size(); ++i) {
                if (!m_pending[i]) continue;
                if (TrySend(m_pending[i].get(), m_outputs[i]) != 0) return 0;
                m_pending[i].release();
            }
            if (!m_data->GetPacketReady()) return 0;
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            auto* m = dynamic_cast<CDoubleMatrix*>(p.get());
            if (!m) continue;
            for (std::size_t i = 0; i < m_columns.size(); ++i) {
                if (CDoubleVector* column = m->GetColumn(m_columns[i]))
                    m_pending[i].reset(column->Copy());
                else if (!m_warned) {
                    m_warned = true;
                    LogEvent(FormatArgs(TrSarvena("%0: в матрице нет столбца %1"), Name(),
                                        std::to_string(m_columns[i]).c_str()));
                }
            }
        }
    }
    int Finalize() override
    {
        for (auto& p : m_pending) p.reset();
        return 0;
    }

private:
    CInLinkPoint* m_data = nullptr;
    std::vector<int> m_columns;
    std::vector<COutLinkPoint*> m_outputs;
    std::vector<std::unique_ptr<CBasePacket>> m_pending;
    bool m_warned = false;
};

NEXOLIN_PLUGIN_EXPORTS(TExColumnSplit, "TExColumnSplit")
