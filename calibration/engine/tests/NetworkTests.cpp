// Network models, network embedding and de-embedding, and the reference-impedance conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>
#include <random>

#include "NumpyPython.h"
#include "Assert.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Log.h"
#include "TestKit.h"
#include "XmlHelpers.h"

namespace {

// S-parameters of a two-port from its chain (ABCD) matrix between 50-ohm ports: an independent way to the
// models' values.
CSParamMatrix FromABCD(cplx A, cplx B, cplx C, cplx D, double z0 = 50)
{
    // Standard chain-to-S conversion for equal real reference impedances at both ports, giving the
    // entries in the order S11, S21, S12, S22. A zero-length thru (A = D = 1, B = C = 0) gives den
    // = 2, so S11 = S22 = 0 and S21 = S12 = 1. As C grows, as for a shunt short, S21 goes to 0 and
    // S11 to −1.
    const cplx den = A + B / z0 + C * z0 + D;
    return CSParamMatrix((A + B / z0 - C * z0 - D) / den, 2.0 / den, 2.0 * (A * D - B * C) / den,
                         (-A + B / z0 - C * z0 + D) / den);
}

// Largest modulus of the entry-wise difference over the four entries; an exact match gives 0,
// which the exact-equality checks below rely on.
double MaxDiff(const CComplexMatrix& a, const CComplexMatrix& b)
{
    double d = 0;
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 2; ++j)
            d = std::max(d, std::abs(a[i][j] - b[i][j]));
    return d;
}

// Each entry's real and imaginary parts are drawn from [-scale, scale). With the default 0.8 an
// entry's modulus stays below 0.8·√2 ≈ 1.13, while larger scales give devices that are not
// passive.
CSParamMatrix RandomS(std::mt19937& g, double scale = 0.8)
{
    std::uniform_real_distribution<double> u(-scale, scale);
    return CSParamMatrix({u(g), u(g)}, {u(g), u(g)}, {u(g), u(g)}, {u(g), u(g)});
}

// A 19-column matrix of rows with the given S-matrices (S11, S21 at 1-4, S22, S12 at 7-10).
STestMatrix Rows(const std::vector<CSParamMatrix>& s, double fMHz = 1000)
{
    // Column 0 holds the frequency in MHz, and GetDoubleMatrixFromS fills the S columns of row r.
    STestMatrix m(s.size(), 19);
    for (std::size_t r = 0; r < s.size(); ++r) {
        // Each row is 1 MHz above the one before (1000, 1001, ... by default), so no two rows
        // share a frequency. Tests multiply by 1e6 to get back to hertz.
        m.cols[0][r] = fMHz + double(r);
        GetDoubleMatrixFromS(s[r], &m.view, unsigned(r));
    }
    return m;
}

CSParamMatrix RowS(const STestMatrix& m, std::size_t r)
{
    // Reads row r with the same column layout Rows writes, so [1][0] is S21 and [0][1] is S12.
    CSParamMatrix s;
    GetSMatrixFromDouble(&m.view, s, unsigned(r));
    return s;
}

std::unique_ptr<CNetworkCorrection> Correction(int port, int type, bool inversion, int network)
{
    // Port is an index (0 or 1), type 0 removes the network and 1 adds it, and network 0 is a data
    // file, 1 a circuit, 2 a line. A data network matches neither cast below, so it comes back
    // with no file loaded. Callers still switch the correction on.
    auto c = std::make_unique<CNetworkCorrection>();
    c->SetPort(port);
    c->SetCorrectionType(std::uint8_t(type));
    c->SetInversion(inversion);
    CNetwork* n = c->SetNetworkType(std::uint8_t(network));
    if (auto* p = dynamic_cast<CParamNetwork*>(n))
        p->SetParameters(6, 8e-9f, 1.5e-12f, 2.f, 5000.f);  // shunt 8 nH + 2 ohm, then series 1.5 pF || 5 kohm
    if (auto* l = dynamic_cast<CLineNetwork*>(n)) {
        // A 0.3 ns delay at 62 ohm, so the line also reflects in the 50-ohm system.
        l->SetParameters({0.3f, 62, 0.5f, 0.2f});
    }
    c->CompleteCalibration();
    return c;
}

}  // namespace

TEST(NetworkModels, CircuitsAgainstTheirChainMatrices)
{
    // f is in hertz; w = 2πf ≈ 8.17e9 rad/s is the angular frequency used in the expected
    // impedances.
    const double f = 1.3e9, w = 2 * M_PI * f;
    // element values: capacitors 2 pF with 800 ohm in parallel or none (R = 0 is a short, so a large R),
    // inductors 6 nH with 3 ohm in series, and one without a resistor (pure jwL)
    for (unsigned model = 0; model < 8; ++model) {
        for (const double rl : {3.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " inductor R " << rl);
            CParamNetwork net;
            // Bit 1 makes element 1 an inductor and bit 0 does the same for element 2, while bit 2
            // (tested below) picks which element comes first. Model 6, for example, is a shunt
            // inductor followed by a series capacitor.
            const bool l1 = model & 2, l2 = model & 1;
            // Argument order is the model, the two reactive values, then the two resistors.
            // Capacitors get 800 ohm and 1 Mohm in parallel.
            net.SetParameters(std::uint8_t(model), l1 ? 6e-9f : 2e-12f, l2 ? 4e-9f : 1e-12f, l1 ? float(rl) : 800.f,
                              l2 ? float(rl) : 1e6f);
            SCircuitParameters p;
            // Expected values use the parameters read back, which hold the float-rounded element
            // values, so the 1e-12 bound measures the model rather than the rounding of 6e-9f.
            net.GetParameters(p);
            // An inductor's resistor is in series (r + jωL) and a capacitor's is in parallel
            // (1/(1/r + jωC)). With rl = 0 the inductor is a pure jωL.
            auto z = [&](bool inductor, double x, double r) {
                return inductor ? cplx(r, w * x) : 1.0 / (1.0 / r + cplx(0, w * x));
            };
            const cplx z1 = z(l1, p.c1, p.r1), z2 = z(l2, p.c2, p.r2);
            CSParamMatrix want;
            // A shunt admittance 1/z1 has the chain matrix [[1,0],[1/z1,1]] and a series z2 has
            // [[1,z2],[0,1]]. Their product is the matrix passed here, and the other branch
            // multiplies them in the opposite order.
            if (model & 4)  // shunt z1, then series z2
                want = FromABCD(1.0, z2, 1.0 / z1, 1.0 + z2 / z1);
            else  // series z1, then shunt z2
                want = FromABCD(1.0 + z1 / z2, z1, 1.0 / z2, 1.0);
            CSParamMatrix got;
            net.GetValue(f, got);
            EXPECT_LT(MaxDiff(got, want), 1e-12);
            // The name must agree with the static table's name for the same model number.
            EXPECT_EQ(net.GetModelName(), CParamNetwork::ModelName(model));
        }
    }
    {
        SCOPED_TRACE("both resistors 0: the shunt capacitor shorts the line");
        CParamNetwork net;
        // Model 0 is a series capacitor, then a shunt capacitor. A parallel resistor of 0 turns
        // each capacitor into a short, so both ports see S11 = S22 = −1 with no transmission.
        net.SetParameters(0, 1e-12f, 1e-12f, 0, 0);
        CSParamMatrix s;
        net.GetValue(2e9, s);
        EXPECT_LT(MaxDiff(s, CSParamMatrix(-1.0, 0.0, 0.0, -1.0)), 1e-15);
    }
    {
        SCOPED_TRACE("series element z, shunt element of huge impedance");
        CParamNetwork net;
        net.SetParameters(2, 5e-9f, 1e-30f, 10.f, 1e30f);  // series L, shunt C that is all but open
        CSParamMatrix s;
        net.GetValue(1e9, s);
        // A series impedance in a 50-ohm system gives S21 = 100/(zs + 100) and S11 = zs/(zs +
        // 100). With zs = 10 + j31.4 ohm, S21 ≈ 0.84 − j0.24.
        const cplx zs(10, 2 * M_PI * 1e9 * double(5e-9f));
        EXPECT_LT(std::abs(s[1][0] - 100.0 / (zs + 100.0)), 1e-12);
        EXPECT_LT(std::abs(s[0][0] - zs / (zs + 100.0)), 1e-12);
    }
}

TEST(NetworkModels, LinesAgainstClosedForms)
{
    {
        SCOPED_TRACE("no length, no loss, 50 ohm: a thru");
        CLineNetwork l;
        // Fields in the order delay (ns), ZL, then two more. Zero delay at the reference impedance
        // must give an exact thru to 1e-15.
        l.SetParameters({0, 50, 0, 0});
        CSParamMatrix s;
        l.GetValue(3e9, s);
        EXPECT_LT(MaxDiff(s, CSParamMatrix(0.0, 1.0, 1.0, 0.0)), 1e-15);
    }
    {
        SCOPED_TRACE("50 ohm without loss: a pure delay; 20 dB/GHz extra loss scales it");
        CLineNetwork l;
        l.SetParameters({0.25f, 50, 0, 0});
        // F in GHz times the delay in ns gives cycles: 2.2 × 0.25 = 0.55 cycle, so S21 should be
        // exp(−j·3.456).
        const double F = 2.2, f = F * 1e9;
        CSParamMatrix s;
        l.GetValue(f, s);
        const cplx delay = std::exp(cplx(0, -2 * M_PI * F * 0.25));
        EXPECT_LT(std::abs(s[1][0] - delay), 1e-12);
        EXPECT_LT(std::abs(s[0][0]), 1e-15);
        // With the fourth field at 2, the expected |S12| falls by 10^(−2F/20). At F = 2.2 that is
        // 10^(−0.22) ≈ 0.603 (4.4 dB), with the phase unchanged.
        l.SetParameters({0.25f, 50, 0, 2});
        l.GetValue(f, s);
        EXPECT_LT(std::abs(s[0][1] - delay * std::pow(10.0, -2 * F / 20)), 1e-12);
    }
    {
        SCOPED_TRACE("a 75-ohm lossless line against its chain matrix");
        CLineNetwork l;
        l.SetParameters({0.4f, 75, 0, 0});
        // βl = 2π·1.7·0.4 ≈ 4.27 rad. The lossless line's chain matrix is [[cos βl, jZ sin βl],[j
        // sin βl / Z, cos βl]], which FromABCD turns into S at 50 ohm.
        const double f = 1.7e9, bl = 2 * M_PI * 1.7 * double(0.4f);
        CSParamMatrix s;
        l.GetValue(f, s);
        const cplx j(0, 1);
        EXPECT_LT(MaxDiff(s, FromABCD(std::cos(bl), j * 75.0 * std::sin(bl), j * std::sin(bl) / 75.0, std::cos(bl))),
                  1e-12);
    }
    {
        SCOPED_TRACE("defaults and degenerate values give numbers at every frequency, 0 Hz too");
        // Lossy lines, ZL of 0 or −50, zero delay, and third-field values from 0 to 2, each tried
        // at 0 Hz, 1 Hz and 1 GHz. Only finiteness is required, not any particular value.
        const SLineParameters cases[] = {{5, 0.02f, 0.01f, 0.1f}, {5, 0, 0.01f, 0.1f}, {0, 0, 0, 0}, {1, -50, 1, 0}, {0.5f, 50, 2, 0}};
        for (const SLineParameters& c : cases)
            for (const double f : {0.0, 1.0, 1e9}) {
                CLineNetwork l;
                l.SetParameters(c);
                CSParamMatrix s;
                l.GetValue(f, s);
                for (unsigned k = 0; k < 4; ++k)
                    EXPECT_TRUE(std::isfinite(s.GetValue(k).real()) && std::isfinite(s.GetValue(k).imag()))
                        << c.ZL << " " << f;
            }
        CParamNetwork circuit;
        // One circuit serves all eight models. SetParameters changes the model but writes back the
        // values just read, so every model runs with the constructor's default elements, here at 0
        // Hz where jωL and jωC vanish.
        for (unsigned model = 0; model < 8; ++model) {
            SCircuitParameters p;
            circuit.GetParameters(p);
            circuit.SetParameters(std::uint8_t(model), p.c1, p.c2, p.r1, p.r2);
            CSParamMatrix s;
            circuit.GetValue(0, s);
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(s.GetValue(k).real()) && std::isfinite(s.GetValue(k).imag())) << model;
        }
    }
}

TEST(NetworkModels, ParametersAndDataFiles)
{
    {
        SCOPED_TRACE("missing attributes keep the values of a new circuit; damaged ones refuse");
        pugi::xml_document doc;
        pugi::xml_node prm = doc.append_child("parameters");
        prm.append_attribute("circuit_model") = 5;
        CParamNetwork net;
        // Every value is set to 1 first, so a value that Deserialize left alone would show as 1
        // instead of the new circuit's default.
        net.SetParameters(0, 1, 1, 1, 1);
        ASSERT_EQ(net.Deserialize(prm), 0);
        SCircuitParameters read, fresh;
        net.GetParameters(read);
        CParamNetwork().GetParameters(fresh);
        EXPECT_EQ(read.model, 5);
        EXPECT_EQ(read.c1, fresh.c1);
        EXPECT_EQ(read.r1, fresh.r1);
        EXPECT_EQ(read.r2, fresh.r2);
        // Model 9 lies outside models 0 to 7, so Deserialize returns −1.
        prm.attribute("circuit_model") = 9;
        EXPECT_EQ(net.Deserialize(prm), -1);
        prm.attribute("circuit_model") = 1;
        // A c2 that reads as NaN is refused as well.
        prm.append_attribute("c2") = "nan";
        EXPECT_EQ(net.Deserialize(prm), -1);
        CLineNetwork line;
        pugi::xml_node lp = doc.append_child("line");
        // Only dt is given, so ZL must come out as a new line's default rather than 0.
        lp.append_attribute("dt") = 2.5;
        ASSERT_EQ(line.Deserialize(lp), 0);
        EXPECT_EQ(line.GetParameters().dt, 2.5f);
        EXPECT_EQ(line.GetParameters().ZL, CLineNetwork().GetParameters().ZL);
    }
    {
        SCOPED_TRACE("a two-port file interpolated between its rows");
        const std::string dir = testing::TempDir() + "/network_files";
        std::filesystem::create_directories(dir);
        // Three rows at 1, 2 and 3 GHz, where column c of row r holds 0.01·(10r + c); row 0's S11
        // real part is 0.01 and row 1's is 0.11. Columns follow the two-port order S11, S21, S12,
        // S22, each as re, im.
        SVCore::CDoubleTable t(3, 9);
        for (unsigned r = 0; r < 3; ++r) {
            t(r, 0) = 1e9 * (r + 1);
            for (unsigned c = 1; c < 9; ++c)
                t(r, c) = 0.01 * (10 * r + c);
        }
        const std::string two = dir + "/net.s2p", one = dir + "/net.s1p";
        ASSERT_EQ(SVCore::SaveTouchstone(two.c_str(), t, "test"), 0);
        // A one-port table: a frequency plus one re/im pair, with every S value zero.
        SVCore::CDoubleTable t1(2, 3);
        t1(0, 0) = 1e9, t1(1, 0) = 2e9;
        ASSERT_EQ(SVCore::SaveTouchstone(one.c_str(), t1, "test"), 0);

        CDataNetwork net;
        EXPECT_NE(net.LoadFromFile(one), 0);  // a one-port file is no network to cascade
        EXPECT_EQ(net.GetData(), nullptr);
        EXPECT_NE(net.LoadFromFile(dir + "/missing.s2p"), 0);
        ASSERT_EQ(net.LoadFromFile(two), 0);
        EXPECT_EQ(net.GetFileName(), two);
        CSParamMatrix s;
        net.GetValue(1.25e9, s);  // a quarter of the way from row 0 to row 1
        // Linear interpolation in re/im with weight 0.75 on row 0 and 0.25 on row 1, so S11 real
        // is 0.01·(0.75 + 2.75) = 0.035.
        EXPECT_NEAR(s[0][0].real(), 0.01 * (0.75 * 1 + 0.25 * 11), 1e-12);
        EXPECT_NEAR(s[1][0].imag(), 0.01 * (0.75 * 4 + 0.25 * 14), 1e-12);  // S21 imaginary: column 4
        EXPECT_NEAR(s[0][1].real(), 0.01 * (0.75 * 5 + 0.25 * 15), 1e-12);  // S12 real: column 5
        net.GetValue(9e9, s);  // beyond the last row: the last row
        // S22 imaginary is column 8 of the last row: 0.01·(20 + 8) = 0.28.
        EXPECT_NEAR(s[1][1].imag(), 0.01 * 28, 1e-12);

        pugi::xml_document doc;
        pugi::xml_node prm = doc.append_child("parameters");
        // The serialized form carries the file name, and Deserialize loads that file again.
        net.Serialize(prm);
        CDataNetwork back;
        ASSERT_EQ(back.Deserialize(prm), 0);
        EXPECT_EQ(back.GetFileName(), two);
        pugi::xml_node empty = doc.append_child("empty");
        // A node with no file name is refused.
        EXPECT_NE(back.Deserialize(empty), 0);
        const unsigned long reports = AssertReportCount();
        CDataNetwork none;
        // A network with nothing loaded raises one assertion report for this call and yields an
        // exact thru.
        none.GetValue(1e9, s);  // reported, and neutral
        EXPECT_EQ(AssertReportCount(), reports + 1);
        EXPECT_EQ(MaxDiff(s, CSParamMatrix(0.0, 1.0, 1.0, 0.0)), 0.0);
    }
}

// A network file of old Macintosh line ends (a carriage return alone), with its comment and blank lines, reads
// in one pass: each line's end is found where it is, not by a search for a line feed to the end of the file.
TEST(NetworkModels, AFileOfCarriageReturnsAloneReadsInOnePass)
{
    const std::string dir = testing::TempDir() + "/network_files";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/mac.s2p";
    // Header and option line, two million bare carriage returns read as blank lines, then two data
    // rows in GHz with a '!' comment line between them. Scanning to the file's end from each of
    // the 2e6 lines would touch about 2e12 bytes, which the 5-second bound rules out.
    std::ofstream(file, std::ios::binary) << "! bench\r# GHz S RI R 50\r" << std::string(2'000'000, '\r')
                                          << "1 0.1 0 0.9 0 0.9 0 0.2 0\r!\r2 0.3 0 0.8 0 0.8 0 0.4 0\r";
    CDataNetwork net;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(net.LoadFromFile(file), 0);
    // Elapsed seconds are measured on a steady clock, so a change of the system clock cannot skew
    // the bound.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    CSParamMatrix s;
    net.GetValue(2e9, s);
    // At 2 GHz, the last row's frequency, values come straight from that row, so exact equality
    // holds.
    EXPECT_EQ(s[0][0], cplx(0.3, 0));
    EXPECT_EQ(s[1][1], cplx(0.4, 0));
}

// Networks that load one file share its table whatever path names it, so a profile naming a large file in each
// of its corrections holds it once; a file written again since (in place, at once, to the same length) is read
// again, and a network loaded before keeps the values it had.
TEST(NetworkModels, OneFileIsHeldOnceWhilePathsNameItAndReadAgainOnceWritten)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "shared_network_files";
    // Removed first because create_symlink throws if link.s2p is left over from an earlier run.
    std::filesystem::remove_all(dir);
    // sub must exist for the path through sub/.. below to resolve.
    std::filesystem::create_directories(dir / "sub");
    const std::string file = (dir / "net.s2p").string();
    {
        SVCore::CDoubleTable t(2, 9);
        t(0, 0) = 1e9, t(1, 0) = 2e9;
        t(0, 1) = t(1, 1) = 0.1;  // S11
        t(0, 3) = t(1, 3) = 1;    // S21
        ASSERT_EQ(SVCore::SaveTouchstone(file.c_str(), t, "test"), 0);
    }
    std::filesystem::create_symlink(file, dir / "link.s2p");
    CDataNetwork first;
    ASSERT_EQ(first.LoadFromFile(file), 0);
    // The same file named plainly, through '.', through 'sub/..', and through a symbolic link;
    // each must reach the table that first already holds.
    for (const std::filesystem::path& name :
         {dir / "net.s2p", dir / "." / "net.s2p", dir / "sub" / ".." / "net.s2p", dir / "link.s2p"}) {
        SCOPED_TRACE(name.string());
        CDataNetwork again;
        ASSERT_EQ(again.LoadFromFile(name.string()), 0);
        EXPECT_EQ(again.GetData(), first.GetData());
        EXPECT_EQ(again.GetFileName(), name.string());  // each keeps the name it was given
    }

    {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each ' 0.1 ' becomes ' 0.3 ', five characters for five, so the file keeps its byte
        // length and only its content changes.
        for (std::size_t at = 0; (at = text.find(" 0.1 ", at)) != std::string::npos;) text.replace(at, 5, " 0.3 ");
        // Opening with in|out writes over the existing bytes without truncating the file first.
        std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    CDataNetwork later;
    ASSERT_EQ(later.LoadFromFile(file), 0);
    // The reload must see the new content and build a new table rather than hand back first's.
    EXPECT_NE(later.GetData(), first.GetData());
    CSParamMatrix s;
    later.GetValue(1.5e9, s);
    EXPECT_DOUBLE_EQ(s[0][0].real(), 0.3);
    // first keeps the table it loaded, so S11 stays 0.1.
    first.GetValue(1.5e9, s);
    EXPECT_DOUBLE_EQ(s[0][0].real(), 0.1);
    EXPECT_NE(first.GetRevision(), later.GetRevision());
}

TEST(NetworkCorrection, TextsAndXmlForm)
{
    // Networks 0 (data file), 1 (circuit) and 2 (line), each at port index 1, type 1, inverted.
    for (int network = 0; network < 3; ++network) {
        SCOPED_TRACE(network);
        pugi::xml_document doc;
        pugi::xml_node el = doc.append_child("correction");
        auto c = Correction(1, 1, true, network);
        c->SetEnabled(true);
        if (network == 0) {
            // Correction loads no file for a data network, so a two-row thru file (S21 = 1, the
            // rest 0) is written and loaded here.
            const std::string path = testing::TempDir() + "/corr_net.s2p";
            SVCore::CDoubleTable t(2, 9);
            t(0, 0) = 1e9, t(1, 0) = 2e9, t(0, 3) = t(1, 3) = 1;
            ASSERT_EQ(SVCore::SaveTouchstone(path.c_str(), t, "t"), 0);
            // The cast holds because network type 0 is the data network.
            ASSERT_EQ(static_cast<CDataNetwork*>(c->GetNetwork())->LoadFromFile(path), 0);
        }
        ASSERT_EQ(c->Serialize(el), 0);
        CNetworkCorrection back;
        ASSERT_EQ(back.Deserialize(el), 0);
        EXPECT_EQ(back.GetPort(), 1);
        EXPECT_EQ(back.GetCorrectionType(), 1);
        EXPECT_TRUE(back.GetInversion());
        EXPECT_TRUE(back.IsEnabled());
        ASSERT_NE(back.GetNetwork(), nullptr);
        EXPECT_EQ(back.GetNetwork()->m_nType, network);
        EXPECT_EQ(back.GetParameter("id"), "NE2");
        EXPECT_EQ(back.GetParameter("notation"), "ВЦ2");
        EXPECT_EQ(back.GetParameter("name"), "Встраивание");
        pugi::xml_document again;
        back.Serialize(again.append_child("correction"));
        std::ostringstream a, b;
        doc.save(a);
        again.save(b);
        // Serializing the read-back correction must give byte-identical XML, so nothing is lost or
        // reformatted on the round trip.
        EXPECT_EQ(a.str(), b.str());
    }
    {
        SCOPED_TRACE("SetPort alone keeps the texts");
        CNetworkCorrection c;
        // A new correction is at port index 0, with the texts that go with it.
        EXPECT_EQ(c.GetParameter("id"), "ND1");
        EXPECT_EQ(c.GetParameter("notation"), "ИЦ1");
        c.SetPort(1);
        EXPECT_EQ(c.GetParameter("id"), "ND1");
        // Setting the type rebuilds the texts from the port now held, so the port set above shows
        // only now.
        c.SetCorrectionType(0);
        EXPECT_EQ(c.GetParameter("id"), "ND2");
        // Type 3 has no network: SetNetworkType returns null and GetNetwork stays null.
        EXPECT_EQ(c.SetNetworkType(3), nullptr);
        EXPECT_EQ(c.GetNetwork(), nullptr);
    }
    {
        SCOPED_TRACE("damaged elements are refused");
        // Port 3, type 2, network 4, a data network with no file, and a circuit with model 12 must
        // each make Deserialize return nonzero.
        const char* bad[] = {"<c port='3'/>", "<c correction='2'/>", "<c network='4'/>", "<c network='0'/>",
                             "<c network='1'><parameters circuit_model='12'/></c>"};
        for (const char* text : bad) {
            pugi::xml_document d;
            ASSERT_TRUE(d.load_string(text));
            CNetworkCorrection c;
            EXPECT_NE(c.Deserialize(d.first_child()), 0) << text;
        }
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string("<c network='2'/>"));
        CNetworkCorrection c;
        EXPECT_EQ(c.Deserialize(d.first_child()), 0);  // every attribute has its default
        EXPECT_EQ(c.GetPort(), 0);
        EXPECT_FALSE(c.IsEnabled());
    }
}

TEST(NetworkCorrection, CascadesAgainstTransferMatricesAndRoundTrips)
{
    // A fixed seed gives the same devices on every run of the same build.
    std::mt19937 g(3);
    std::vector<CSParamMatrix> devices;
    for (int i = 0; i < 8; ++i)
        devices.push_back(RandomS(g));
    // Data networks are left out because Correction loads no file for them. 2 networks × 2 ports ×
    // 2 types × 2 inversion states give 16 cases.
    for (int network = 1; network < 3; ++network)
        for (int port = 0; port < 2; ++port)
            for (int type = 0; type < 2; ++type)
                for (const bool inversion : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "network " << network << " port " << port << " type " << type
                                                    << " inversion " << inversion);
                    auto c = Correction(port, type, inversion, network);
                    c->SetEnabled(true);
                    STestMatrix m = Rows(devices);
                    c->DoProcessData(&m.view, DATA_BOTH_PORTS);
                    double worst = 0;
                    for (std::size_t r = 0; r < devices.size(); ++r) {
                        // the same correction through transfer matrices, by hand
                        CSParamMatrix N;
                        // The row's frequency back in hertz, e.g. 1000 MHz → 1e9 Hz.
                        c->GetNetwork()->GetValue(m.cols[0][r] * 1e6, N);
                        // Inversion swaps the ports: S11 trades places with S22, and S21 with S12.
                        if (inversion)
                            N = CSParamMatrix(N[1][1], N[0][1], N[1][0], N[0][0]);
                        ConvertSToT(N);
                        // Removal (type 0) multiplies by the inverse transfer matrix, while
                        // addition (type 1) uses the matrix itself.
                        if (type == 0)
                            InvertMatrix2x2(N);
                        CSParamMatrix T = devices[r];
                        ConvertSToT(T);
                        // At port index 0 the network sits before the device (N·T), and at index 1
                        // after it (T·N). Matrix products do not commute, so the side matters.
                        CSParamMatrix want = port == 0 ? N : T;
                        MultiplyMatrix2x2(want, port == 0 ? T : N);
                        ConvertTToS(want);
                        worst = std::max(worst, MaxDiff(RowS(m, r), want));
                    }
                    EXPECT_LT(worst, 1e-12);
                    // the opposite correction brings the data back
                    auto undo = Correction(port, 1 - type, inversion, network);
                    undo->SetEnabled(true);
                    undo->DoProcessData(&m.view, DATA_BOTH_PORTS);
                    worst = 0;
                    // After both corrections every row must be back at its device within 1e-12.
                    for (std::size_t r = 0; r < devices.size(); ++r)
                        worst = std::max(worst, MaxDiff(RowS(m, r), devices[r]));
                    EXPECT_LT(worst, 1e-12);
                }
}

TEST(NetworkCorrection, DeviceWithoutTransmissionKeepsItsReflections)
{
    // A transfer matrix does not exist for S21 = 0; the reflections must still be de-embedded exactly.
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        // Two isolated one-ports: S11 = 0.3 − j0.4 at port 1 and S22 = −0.2 + j0.1 at port 2.
        const CSParamMatrix device(cplx(0.3, -0.4), 0.0, 0.0, cplx(-0.2, 0.1));
        // Network 2 is the 62-ohm line from Correction, so adding it changes the reflection seen
        // at its port.
        auto embed = Correction(port, 1, false, 2);
        auto remove = Correction(port, 0, false, 2);
        embed->SetEnabled(true);
        remove->SetEnabled(true);
        STestMatrix m = Rows({device, device});
        embed->DoProcessData(&m.view, DATA_BOTH_PORTS);
        // Shows the addition acted, so the round trip below cannot pass by doing nothing.
        EXPECT_NE(RowS(m, 0)[port][port], device[port][port]);
        remove->DoProcessData(&m.view, DATA_BOTH_PORTS);
        // Row 1 (1001 MHz) must come back within 1e-14.
        EXPECT_LT(MaxDiff(RowS(m, 1), device), 1e-14);
    }
}

TEST(NetworkCorrection, DisabledAndOrderedByTheDataPath)
{
    std::mt19937 g(9);
    const CSParamMatrix device = RandomS(g);
    {
        SCOPED_TRACE("a disabled correction leaves the data");
        auto c = Correction(0, 1, false, 1);
        c->SetEnabled(false);
        STestMatrix m = Rows({device});
        c->DoProcessData(&m.view, DATA_BOTH_PORTS);
        // The bound is an exact 0: a disabled correction writes nothing to the rows.
        EXPECT_EQ(MaxDiff(RowS(m, 0), device), 0.0);
    }
    {
        SCOPED_TRACE("de-embedding runs before embedding whatever the list order");
        auto e = Correction(0, 1, false, 1);  // embed the circuit at port 1
        auto d = Correction(0, 0, false, 2);  // remove the line at port 1
        e->SetEnabled(true);
        d->SetEnabled(true);
        STestMatrix m = Rows({device});
        // The list gives the addition first and the removal second. The expected value below does
        // the removal first, then adds the circuit.
        ProcessNetworkCorrections({e.get(), d.get()}, &m.view, DATA_BOTH_PORTS);
        CSParamMatrix line, circuit, step, want;
        d->GetNetwork()->GetValue(m.cols[0][0] * 1e6, line);
        e->GetNetwork()->GetValue(m.cols[0][0] * 1e6, circuit);
        // DeembedLeft takes the line off port 1 of the device, then CascadeNetworks puts the
        // circuit in front of the result.
        DeembedLeft(line, device, step);
        CascadeNetworks(circuit, step, want);
        EXPECT_LT(MaxDiff(RowS(m, 0), want), 1e-14);
    }
}

// The point-by-point rule the data path replaced: the network at the row's frequency, the cascade in the
// library's complex arithmetic, and every element that is not finite made 0.
CSParamMatrix ReferenceRow(const CNetworkCorrection& c, double fMHz, const CSParamMatrix& M)
{
    CSParamMatrix N, R;
    // The correction's own network, evaluated at the row's frequency in hertz.
    c.GetNetwork()->GetValue(fMHz * 1e6, N);
    if (c.GetInversion())
        N = CSParamMatrix(N[1][1], N[0][1], N[1][0], N[0][0]);
    const bool port1 = c.GetPort() == 0;
    // Type 0 removes the network on its port's side and type 1 cascades it there; port index 0 is
    // the left side.
    if (c.GetCorrectionType() == 0)
        port1 ? DeembedLeft(N, M, R) : DeembedRight(M, N, R);
    else
        port1 ? CascadeNetworks(N, M, R) : CascadeNetworks(M, N, R);
    // Each entry that IsFinite rejects becomes 0 by itself, and the other entries of the row keep
    // their values.
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 2; ++j)
            if (!IsFinite(R[i][j]))
                R[i][j] = 0;
    return R;
}

// Every part of two rows equal bit for bit.
::testing::AssertionResult SameBits(const CSParamMatrix& a, const CSParamMatrix& b)
{
    // memcmp on the raw doubles: a NaN matches only a NaN with the same bits, and 0.0 and −0.0
    // count as different. This is stricter than ==.
    for (unsigned k = 0; k < 4; ++k)
        for (const auto& [x, y] : {std::pair(a.GetValue(k).real(), b.GetValue(k).real()),
                                   std::pair(a.GetValue(k).imag(), b.GetValue(k).imag())})
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return ::testing::AssertionFailure() << "element " << k << ": " << x << " against " << y;
    return ::testing::AssertionSuccess();
}

// Devices of every kind the data path meets: ordinary ones, some without transmission or with a part of 0,
// one that a removal cannot undo, and rows that are not numbers.
std::vector<CSParamMatrix> TestDevices(std::mt19937& g)
{
    std::vector<CSParamMatrix> s;
    // Sixty random devices, alternating scale 3.0 (even i) and 0.9 (odd i). At scale 3 an entry's
    // modulus can reach about 4.24, far outside the passive range.
    for (int i = 0; i < 60; ++i)
        s.push_back(RandomS(g, i % 2 ? 0.9 : 3.0));
    // Then come six special rows: no transmission, S11 = j0.5 with full transmission, all zero, an
    // infinite S11, NaN parts, and entries near the limits of double (1e300 and the subnormal
    // 1e-310). That makes 66 rows in all.
    s.push_back(CSParamMatrix(0.3, 0.0, 0.0, -0.2));
    s.push_back(CSParamMatrix(cplx(0, 0.5), 1.0, 1.0, 0.0));
    s.push_back(CSParamMatrix(0.0, 0.0, 0.0, 0.0));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    s.push_back(CSParamMatrix(cplx(inf, 0), 0.5, 0.5, 0.1));
    s.push_back(CSParamMatrix(cplx(nan, nan), 0.5, cplx(0.2, nan), 0.1));
    s.push_back(CSParamMatrix(cplx(1e300, -1e300), cplx(1e-310, 0), 0.5, cplx(0, 1e-300)));
    return s;
}

TEST(NetworkCorrection, DataPathGivesTheBitsOfThePointByPointRule)
{
    std::mt19937 g(21);
    const std::vector<CSParamMatrix> devices = TestDevices(g);
    for (int network : {1, 2})
        for (int type : {0, 1})
            for (int port : {0, 1})
                for (bool inversion : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "network " << network << " type " << type << " port "
                                                      << port << " inversion " << inversion);
                    auto c = Correction(port, type, inversion, network);
                    c->SetEnabled(true);
                    // Rows start at 2.5 MHz and rise in 1 MHz steps, and the last row is then
                    // moved to 0 Hz.
                    STestMatrix m = Rows(devices, 2.5);
                    m.cols[0].back() = 0;  // 0 Hz as well
                    for (int sweep = 0; sweep < 2; ++sweep) {  // the second sweep on the kept model
                        // run copies the input, and its view is then pointed at its own columns.
                        // The correction writes into run, so m keeps the original devices and
                        // frequencies for the reference and for the second sweep.
                        STestMatrix run = m;
                        run.view.columns = run.ptrs.data();
                        for (std::size_t k = 0; k < run.cols.size(); ++k)
                            run.ptrs[k] = run.cols[k].data();
                        c->DoProcessData(&run.view, DATA_BOTH_PORTS);
                        for (std::size_t r = 0; r < devices.size(); ++r)
                            EXPECT_TRUE(SameBits(RowS(run, r), ReferenceRow(*c, m.cols[0][r], devices[r])))
                                << "row " << r << " sweep " << sweep;
                    }
                }
}

TEST(NetworkCorrection, KeptModelFollowsTheNetworkTheGridAndTheInversion)
{
    std::mt19937 g(5);
    const std::vector<CSParamMatrix> devices = {RandomS(g), RandomS(g), RandomS(g)};
    // A line removal at port index 0. Each step below changes one thing a kept model could depend
    // on, then compares a sweep with ReferenceRow bit for bit.
    auto c = Correction(0, 0, false, 2);
    c->SetEnabled(true);
    // One sweep through the correction, against the point-by-point rule of its network as it is now.
    auto check = [&](double fMHz, const char* what) {
        SCOPED_TRACE(what);
        STestMatrix m = Rows(devices, fMHz);
        c->DoProcessData(&m.view, DATA_BOTH_PORTS);
        for (std::size_t r = 0; r < devices.size(); ++r)
            EXPECT_TRUE(SameBits(RowS(m, r), ReferenceRow(*c, fMHz + double(r), devices[r]))) << "row " << r;
    };
    check(1000, "first sweep");
    // New line values, with the same network object and the same grid.
    static_cast<CLineNetwork*>(c->GetNetwork())->SetParameters({0.7f, 40, 0.1f, 0.3f});
    check(1000, "new line values, same grid");
    // Same network, but the rows now sit at 1500, 1501 and 1502 MHz.
    check(1500, "new grid");
    pugi::xml_document doc;
    pugi::xml_node prm = doc.append_child("parameters");
    prm.append_attribute("dt") = 0.05;
    // Only dt changes, through Deserialize instead of SetParameters.
    ASSERT_EQ(c->GetNetwork()->Deserialize(prm), 0);
    check(1500, "values read");
    auto line = std::make_unique<CLineNetwork>();
    line->SetParameters({1.5f, 50, 0, 0});
    // ReplaceNetwork hands back the old network. Keeping it alive through the next check means the
    // new line cannot sit at the old one's address.
    std::unique_ptr<CNetwork> old = c->ReplaceNetwork(std::move(line));
    check(1500, "another network in its place");
    // The old line is freed before SetNetworkType makes a circuit, which may then reuse its
    // memory.
    old.reset();
    // Type 1 is a circuit with its default values.
    c->SetNetworkType(1);
    check(1500, "a circuit");
    // Model 3 is series-first with both elements inductors (bits 1 and 0 set).
    static_cast<CParamNetwork*>(c->GetNetwork())->SetParameters(3, 1e-9f, 2e-12f, 1, 1);
    check(1500, "new circuit values");
    c->SetInversion(true);  // a circuit: not the same from both sides
    check(1500, "inverted");
    {
        SCOPED_TRACE("a shorter sweep, then the whole one again");
        // One row at 1500 MHz, then the three-row sweep again, which must still match row for row.
        STestMatrix m = Rows({devices[0]}, 1500);
        c->DoProcessData(&m.view, DATA_BOTH_PORTS);
        EXPECT_TRUE(SameBits(RowS(m, 0), ReferenceRow(*c, 1500, devices[0])));
        check(1500, "whole");
    }
}

// A grid that differs from the kept one in a single row inside a block (a whole block and the short last one),
// in a matrix of columns and in one whose rows lie apart: that row takes the network's value at its frequency.
TEST(NetworkCorrection, KeptModelFollowsOneChangedRowOfABlock)
{
    std::mt19937 g(9);
    std::vector<CSParamMatrix> devices;
    for (int i = 0; i < 150; ++i)  // two whole blocks and a short one
        devices.push_back(RandomS(g));
    // Stride 1 packs the rows; stride 3 leaves two unused slots after each row in every column.
    for (std::size_t stride : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride);
        auto c = Correction(0, 0, false, 2);
        c->SetEnabled(true);
        auto sweep = [&](const std::vector<double>& fMHz) {
            const STestMatrix m = Rows(devices);
            // Zero-filled columns of rows·stride values, with row r at index r·stride; column 0
            // takes the given grid.
            std::vector<std::vector<double>> cols(m.cols.size(), std::vector<double>(devices.size() * stride));
            std::vector<double*> ptrs;
            for (std::size_t k = 0; k < cols.size(); ++k) {
                for (std::size_t r = 0; r < devices.size(); ++r)
                    cols[k][r * stride] = k == 0 ? fMHz[r] : m.cols[k][r];
                ptrs.push_back(cols[k].data());
            }
            // The view's other fields come from m. Only the column pointers and the stride are
            // replaced, so m itself is never written.
            SDataMatrixView view = m.view;
            view.columns = ptrs.data();
            view.stride = stride;
            c->DoProcessData(&view, DATA_BOTH_PORTS);
            // The written rows are gathered back into a packed matrix so RowS can read them.
            STestMatrix got(devices.size(), cols.size());
            for (std::size_t k = 0; k < cols.size(); ++k)
                for (std::size_t r = 0; r < devices.size(); ++r)
                    got.cols[k][r] = cols[k][r * stride];
            for (std::size_t r = 0; r < devices.size(); ++r)
                EXPECT_TRUE(SameBits(RowS(got, r), ReferenceRow(*c, fMHz[r], devices[r]))) << "row " << r;
        };
        std::vector<double> grid(devices.size());
        for (std::size_t r = 0; r < grid.size(); ++r)
            grid[r] = 1000 + 7.5 * double(r);
        sweep(grid);
        // Row 100 moves from 1750 to 1753 MHz and row 140 from 2050 to 2048 MHz. Every other row
        // keeps its frequency, so only these two differ from the kept grid.
        grid[100] += 3;
        grid[140] -= 2;
        sweep(grid);
    }
}

TEST(ConversionZ, AgainstClosedForms)
{
    const CSParamMatrix load(0.0, 0.0, 0.0, 0.0), thru(0.0, 1.0, 1.0, 0.0);
    struct SCase {
        const char* what;
        double z1, z2;
        CSParamMatrix in, want;
    } cases[] = {
        {"matched load, 50 to 75 ohm", 75, 75, load, CSParamMatrix(-0.2, 0.0, 0.0, -0.2)},
        {"ideal thru, both ports 75 ohm", 75, 75, thru, thru},
        {"ideal thru, port 2 only", 50, 75, thru, CSParamMatrix(0.2, std::sqrt(0.96), std::sqrt(0.96), -0.2)},
    };
    // A matched 50-ohm load seen from 75 ohm reflects (50 − 75)/(50 + 75) = −0.2 at each port, and
    // a zero-length thru stays a thru at any equal reference. With only port 2 at 75 ohm the thru
    // gives S11 = 0.2, S22 = −0.2 and S21 = 2√(50·75)/125 = √0.96 ≈ 0.980.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CConversionZ z;
        ASSERT_EQ(z.SetImpedances(c.z1, c.z2), 0);
        // Any change from the 50-ohm base gives mask 15; equal impedances give 0, as checked
        // further down.
        EXPECT_EQ(z.GetCorrectionMask(), 15);
        STestMatrix m = Rows({c.in});
        z.DoProcessData(&m.view, DATA_BOTH_PORTS);
        EXPECT_LT(MaxDiff(RowS(m, 0), c.want), 1e-15);
    }
    {
        SCOPED_TRACE("random devices against the impedance-matrix form");
        std::mt19937 g(11);
        CConversionZ z;
        // Init sets the base impedances to 50 and 60 ohm, and SetImpedances sets the new ones to
        // 75 and 30.
        ASSERT_EQ(z.Init(50, 60), 0);
        ASSERT_EQ(z.SetImpedances(75, 30), 0);
        const double zo[2] = {50, 60}, zn[2] = {75, 30};
        for (int i = 0; i < 20; ++i) {
            const CSParamMatrix s = RandomS(g, 0.6);
            // Z = sqrt(Zo) (I + S) (I - S)^-1 sqrt(Zo); S' = sqrt(Zn)^-1 (Z - Zn) (Z + Zn)^-1 sqrt(Zn)
            CSParamMatrix ip(1.0 + s[0][0], s[1][0], s[0][1], 1.0 + s[1][1]);
            CSParamMatrix im(1.0 - s[0][0], -s[1][0], -s[0][1], 1.0 - s[1][1]);
            InvertMatrix2x2(im);
            MultiplyMatrix2x2(ip, im);
            CSParamMatrix Z = ip;
            for (unsigned a = 0; a < 2; ++a)
                for (unsigned b = 0; b < 2; ++b)
                    Z[a][b] *= std::sqrt(zo[a] * zo[b]);
            CSParamMatrix num = Z, den = Z;
            num[0][0] -= zn[0], num[1][1] -= zn[1], den[0][0] += zn[0], den[1][1] += zn[1];
            InvertMatrix2x2(den);
            MultiplyMatrix2x2(num, den);
            CSParamMatrix want = num;
            for (unsigned a = 0; a < 2; ++a)
                for (unsigned b = 0; b < 2; ++b)
                    want[a][b] *= std::sqrt(zn[b] / zn[a]);
            STestMatrix m = Rows({s});
            z.DoProcessData(&m.view, DATA_BOTH_PORTS);
            EXPECT_LT(MaxDiff(RowS(m, 0), want), 1e-13);
        }
    }
}

TEST(ConversionZ, DataPathGivesTheBitsOfThePointByPointRule)
{
    std::mt19937 g(17);
    const std::vector<CSParamMatrix> devices = TestDevices(g);
    // Large gammas in both directions with 1e-3 and 1e6 ohm, and a pair 1e-7 ohm apart whose gamma
    // is about (1e-7)/100 = 1e-9.
    const double impedances[][2] = {{75, 30}, {50, 75}, {1e-3, 1e6}, {50.0000001, 50}};
    for (const auto& z : impedances) {
        SCOPED_TRACE(::testing::Message() << z[0] << " " << z[1]);
        CConversionZ conversion;
        ASSERT_EQ(conversion.SetImpedances(z[0], z[1]), 0);
        STestMatrix m = Rows(devices);
        conversion.DoProcessData(&m.view, DATA_BOTH_PORTS);
        for (std::size_t r = 0; r < devices.size(); ++r) {
            CSParamMatrix want = devices[r];
            // Renormalise applies the per-row rule with the two gammas. When it reports failure,
            // the row is expected as all zeros.
            if (!CConversionZ::Renormalise(want, conversion.GetGamma(0), conversion.GetGamma(1)))
                want = CSParamMatrix(0.0, 0.0, 0.0, 0.0);
            EXPECT_TRUE(SameBits(RowS(m, r), want)) << "row " << r;
        }
    }
}

// The data path's one pass (corrections, then the conversion, block by block) against the steps run one after
// another over the whole matrix: the same bits, on whole and short blocks, in a matrix of columns and in one whose
// rows lie apart (stride).
TEST(NetworkCorrection, OnePassGivesTheBitsOfTheStepsOneAfterAnother)
{
    std::mt19937 g(33);
    std::vector<CSParamMatrix> devices = TestDevices(g);
    devices.insert(devices.end(), devices.begin(), devices.end());  // 132 rows: two whole blocks and a short one
    const std::size_t rows = devices.size();
    // e2 adds an inverted circuit at port 2, d1 removes the line at port 1, and d2 removes a
    // circuit at port 2.
    auto e2 = Correction(1, 1, true, 1), d1 = Correction(0, 0, false, 2), d2 = Correction(1, 0, false, 1);
    for (auto* c : {e2.get(), d1.get(), d2.get()})
        c->SetEnabled(true);
    const std::vector<CNetworkCorrection*> list = {e2.get(), d1.get(), d2.get()};
    CConversionZ conversion;
    ASSERT_EQ(conversion.SetImpedances(75, 30), 0);
    STestMatrix want = Rows(devices, 2.5);
    for (CNetworkCorrection* c : {d1.get(), d2.get(), e2.get()})  // de-embeddings first
        c->DoProcessData(&want.view, DATA_BOTH_PORTS);
    // The conversion runs last, over the whole corrected matrix.
    conversion.DoProcessData(&want.view, DATA_BOTH_PORTS);
    for (std::size_t stride : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride);
        const STestMatrix m = Rows(devices, 2.5);
        // Every slot starts at −7.0, so any write into the gaps between rows shows up in the check
        // below.
        std::vector<std::vector<double>> cols(m.cols.size(), std::vector<double>(rows * stride, -7.0));
        std::vector<double*> ptrs;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            for (std::size_t r = 0; r < rows; ++r)
                cols[k][r * stride] = m.cols[k][r];
            ptrs.push_back(cols[k].data());
        }
        SDataMatrixView view = m.view;
        view.columns = ptrs.data();
        view.stride = stride;
        // One call with the corrections in list order e2, d1, d2, plus the conversion. The
        // expected bits came from d1, d2, e2 and then the conversion.
        ProcessNetworkCorrections(list, &view, DATA_BOTH_PORTS, &conversion);
        for (std::size_t k = 0; k < cols.size(); ++k)
            for (std::size_t r = 0; r < rows * stride; ++r) {
                // Gap slots (r not a multiple of stride) must still hold −7.0, and row slots must
                // match want bit for bit.
                const double x = cols[k][r], y = r % stride ? -7.0 : want.cols[k][r / stride];
                ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "column " << k << " at " << r << ": " << x << " against " << y;
            }
    }
}

TEST(ConversionZ, ImpedancesSwitchGuardsAndXml)
{
    CConversionZ z;
    // A new conversion is switched on yet has mask 0, so there is nothing to convert.
    EXPECT_EQ(z.GetCorrectionMask(), 0);
    EXPECT_TRUE(z.IsEnabled());
    {
        SCOPED_TRACE("equal impedances: nothing to do even when switched on");
        ASSERT_EQ(z.SetImpedances(50, 50), 0);
        EXPECT_EQ(z.GetCorrectionMask(), 0);
        STestMatrix m = Rows({CSParamMatrix(0.1, 0.2, 0.3, 0.4)});
        z.DoProcessData(&m.view, DATA_BOTH_PORTS);
        // S11 = 0.1 comes back exactly unchanged.
        EXPECT_EQ(RowS(m, 0)[0][0], cplx(0.1));
    }
    {
        SCOPED_TRACE("impedances that have no conversion are refused and change nothing");
        ASSERT_EQ(z.SetImpedances(75, 50), 0);
        // Zero, negative, infinite and NaN impedances on either port, and through Init, all return
        // −1.
        for (const double bad : {0.0, -50.0, -75.0, double(INFINITY), double(NAN)}) {
            EXPECT_EQ(z.SetImpedances(bad, 50), -1) << bad;
            EXPECT_EQ(z.SetImpedances(50, bad), -1) << bad;
            EXPECT_EQ(z.Init(bad, 50), -1) << bad;
        }
        // The 75/50 pair set before the refusals survives, with gamma (75 − 50)/(75 + 50) = 0.2.
        EXPECT_EQ(z.GetImpedancePort1(true), 75);
        EXPECT_DOUBLE_EQ(z.GetGamma(0), 0.2);
        EXPECT_EQ(z.GetCorrectionMask(), 15);
    }
    {
        SCOPED_TRACE("the switch chooses which impedances are in force");
        z.SetEnabled(false);
        // With the switch off, the impedance in force (argument false) falls back to the base 50
        // ohm, while argument true still reports the set 75.
        EXPECT_EQ(z.GetImpedancePort1(false), 50);
        EXPECT_EQ(z.GetImpedancePort1(true), 75);
        z.SetEnabled(true);
        EXPECT_EQ(z.GetImpedancePort1(false), 75);
    }
    {
        SCOPED_TRACE("a device that makes the conversion singular gives 0, logged once");
        int logged = 0;
        const int id = SubscribeLog([&](const std::string& t) { logged += t.find("Некорректные") != std::string::npos; });
        STestMatrix m = Rows({CSParamMatrix(5.0, 0.0, 0.0, 0.0), CSParamMatrix(5.0, 0.0, 0.0, 0.0)});  // 1 - 0.2*5 = 0
        z.DoProcessData(&m.view, DATA_BOTH_PORTS);
        UnsubscribeLog(id);
        // Two singular rows produce a single log line, so the message is not repeated for each
        // row.
        EXPECT_EQ(logged, 1);
        // The singular row is written as zeros.
        EXPECT_EQ(RowS(m, 1)[0][0], cplx(0));
    }
    {
        SCOPED_TRACE("XML form");
        pugi::xml_document doc;
        pugi::xml_node pc = doc.append_child("state").append_child("port_configuration");
        // The impedances go under port_configuration, and the path impedance/@port1 reads 75 back.
        ASSERT_EQ(z.Serialize(pc), 0);
        EXPECT_EQ(GetNodeDoubleValue(pc, "impedance/@port1", 0), 75);
        CConversionZ back;
        // Deserialize takes the parent state node, not port_configuration itself.
        ASSERT_EQ(back.Deserialize(doc.child("state")), 0);
        EXPECT_TRUE(back.IsEnabled());
        EXPECT_EQ(back.GetImpedancePort1(true), 75);
        EXPECT_EQ(back.GetImpedancePort1(false), 75);  // the stored impedances become the base ones
        // Base and set impedances are now both 75, so the mask is 0.
        EXPECT_EQ(back.GetCorrectionMask(), 0);
        pugi::xml_document bare;
        // A state with no port_configuration switches the conversion off, and port 2 reads 50 ohm
        // again.
        back.Deserialize(bare.append_child("state"));
        EXPECT_FALSE(back.IsEnabled());
        EXPECT_EQ(back.GetImpedancePort2(true), 50);
        pugi::xml_document damaged;
        // port1 = '0' and port2 = 'x' are both unusable, and afterwards both ports read 50 ohm.
        ASSERT_TRUE(damaged.load_string("<s><port_configuration><impedance port1='0' port2='x'/></port_configuration></s>"));
        back.Deserialize(damaged.first_child());
        EXPECT_EQ(back.GetImpedancePort1(true), 50);
        EXPECT_EQ(back.GetImpedancePort2(true), 50);
    }
}

// A series 25 ohm stored against other reference impedances reads as the same 50-ohm network
// (S11 = S22 = 0.2, S21 = S12 = 0.8); repeated frequencies have no single value and are refused.
TEST(NetworkModels, DataFilesOfOtherReferencesAreRenormalised)
{
    const std::string dir = testing::TempDir() + "/network_refs";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        const std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    };
    // A series Z between ports of Z0 gives S11 = Z/(Z + 2Z0) = 25/175 and S21 = 2Z0/(Z + 2Z0) =
    // 150/175. At 50 ohm the same element gives 25/125 = 0.2 and 100/125 = 0.8.
    const double s75 = 25.0 / 175, t75 = 150.0 / 175;  // the series 25 ohm between 75-ohm ports
    // With 50 ohm at port 1 and 75 at port 2, S11 = (25 + 75 − 50)/150 = 1/3 and S22 = (25 + 50 −
    // 75)/150 = 0. S21 = S12 = 2√(50·75)/150 ≈ 0.816.
    const double t5075 = 2 * std::sqrt(50.0 * 75) / 150;  // between 50 and 75 ohm: S11 1/3, S22 0
    auto row = [](double s11, double s21, double s12, double s22) {
        std::ostringstream o;
        // 17 significant digits carry every double exactly through the text.
        o.precision(17);
        o << "1e9 " << s11 << " 0 " << s21 << " 0 " << s12 << " 0 " << s22 << " 0\n";
        return o.str();
    };
    struct SCase {
        const char* what;
        std::string text;
    };
    // The second and third files say R 50 on the option line, so only their [Reference] line can
    // give 75 ohm. The first relies on the option line alone.
    const SCase cases[] = {
        {"1.x, R 75 on the option line", "# Hz S RI R 75\n" + row(s75, t75, t75, s75)},
        {"2.0, [Reference] 75 75",
         "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
         "[Number of Frequencies] 1\n[Reference] 75 75\n[Network Data]\n" + row(s75, t75, t75, s75)},
        {"2.0, [Reference] 50 75",
         "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
         "[Number of Frequencies] 1\n[Reference] 50 75\n[Network Data]\n" + row(1.0 / 3, t5075, t5075, 0)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDataNetwork net;
        ASSERT_EQ(net.LoadFromFile(write("ref.s2p", c.text)), 0);
        CSParamMatrix s;
        net.GetValue(1e9, s);
        EXPECT_LT(MaxDiff(s, CSParamMatrix(0.2, 0.8, 0.8, 0.2)), 1e-12);
    }
    CDataNetwork net;
    // Two rows at the same 1e9 Hz are refused with TS_ERROR_FORMAT, and nothing stays loaded.
    EXPECT_EQ(net.LoadFromFile(write("twice.s2p", "# Hz S RI R 50\n" + row(0, 1, 1, 0) + row(0, 1, 1, 0))),
              SVCore::TS_ERROR_FORMAT);
    EXPECT_EQ(net.GetData(), nullptr);
}

namespace {

// A network measured at 75 ohms on three frequencies and devices on rows in no order (repeats, rows below and
// above the file's frequencies), worked out with numpy through impedance and chain matrices: the file's rows
// renormalised to 50 ohms through Z, interpolated in re/im (the end rows held outside), ports exchanged for
// the inversion, then removed or added at port 1 or 2 by chain matrices. Writes the file to argv[1]; one
// line per row and case: port type inversion f (MHz), then re and im of the device's S11 S21 S12 S22 and of
// the result's.
const char* const kNetworkModel = R"PY(
import sys, itertools, numpy as np
r = np.random.default_rng(7)
fs = [1.0e9, 1.5e9, 2.5e9]
net = [(r.uniform(-0.5, 0.5, (2, 2)) + 1j * r.uniform(-0.5, 0.5, (2, 2))) for _ in fs]
for n in net:
    n[1, 0] += 0.6; n[0, 1] += 0.5 - 0.2j
with open(sys.argv[1], 'w') as f:
    f.write('# GHz S RI R 75\n')
    for fr, n in zip(fs, net):
        v = [n[0, 0], n[1, 0], n[0, 1], n[1, 1]]
        f.write('%r ' % (fr / 1e9) + ' '.join('%r %r' % (c.real, c.imag) for c in v) + '\n')
I = np.eye(2)
def to50(S):
    Z = 75 * (I + S) @ np.linalg.inv(I - S)
    return (Z - 50 * I) @ np.linalg.inv(Z + 50 * I)
net50 = [to50(n) for n in net]
def at(f):
    if f <= fs[0]: return net50[0]
    if f >= fs[-1]: return net50[-1]
    k = np.searchsorted(fs, f, side='right') - 1
    w = (fs[k + 1] - f) / (fs[k + 1] - fs[k])
    return net50[k] * w + net50[k + 1] * (1 - w)
def abcd(S):
    s11, s12, s21, s22 = S[0, 0], S[0, 1], S[1, 0], S[1, 1]; z = 50.0
    return np.array([[((1 + s11) * (1 - s22) + s12 * s21) / (2 * s21), z * ((1 + s11) * (1 + s22) - s12 * s21) / (2 * s21)],
                     [((1 - s11) * (1 - s22) - s12 * s21) / (2 * s21 * z), ((1 - s11) * (1 + s22) + s12 * s21) / (2 * s21)]])
def sfrom(M):
    A, B, C, D = M[0, 0], M[0, 1], M[1, 0], M[1, 1]; z = 50.0; d = A + B / z + C * z + D
    return np.array([[(A + B / z - C * z - D) / d, 2 * (A * D - B * C) / d], [2 / d, (-A + B / z - C * z + D) / d]])
rows = [2.0e9, 0.7e9, 1.2e9, 2.5e9, 3.1e9, 1.2e9, 1.0e9, 1.9e9]
devs = [(r.uniform(-0.7, 0.7, (2, 2)) + 1j * r.uniform(-0.7, 0.7, (2, 2))) for _ in rows]
out = []
for port, typ, inv in itertools.product([0, 1], [0, 1], [0, 1]):
    for f, M in zip(rows, devs):
        N = at(f)
        if inv: N = np.array([[N[1, 1], N[1, 0]], [N[0, 1], N[0, 0]]])
        Na = abcd(N) if typ else np.linalg.inv(abcd(N))
        R = sfrom(Na @ abcd(M) if port == 0 else abcd(M) @ Na)
        v = [M[0, 0], M[1, 0], M[0, 1], M[1, 1], R[0, 0], R[1, 0], R[0, 1], R[1, 1]]
        out.append('%d %d %d %r ' % (port, typ, inv, f / 1e6) + ' '.join('%r %r' % (c.real, c.imag) for c in v))
print('\n'.join(out))
)PY";

}  // namespace

TEST(NetworkCorrection, DataNetworkOfOtherReferenceMatchesAnIndependentModel)
{
    const std::string python = testsupport::PythonWithNumpy();
    // An empty path means no interpreter with numpy was found, so the test is skipped rather than
    // failed.
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "network.py") << kNetworkModel;
    const std::filesystem::path file = dir / "network75.s2p";
    // timeout 60 bounds the run, single quotes keep paths with spaces in one piece, and 2>&1 folds
    // Python's errors into output for the failure message.
    const std::string command = "timeout 60 " + python + " '" + (dir / "network.py").string() + "' '" +
                                file.string() + "' 2>&1";
    std::string output;
    ASSERT_EQ(testsupport::RunModel(command, output), 0) << output;

    std::istringstream lines(output);
    std::string line;
    int rows = 0;
    double worst = 0;
    // Each line holds the port, type, inversion and frequency in MHz, then eight re/im pairs: the
    // device's four entries followed by the expected result's.
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        int port = 0, type = 0, inversion = 0;
        double f = 0;
        cplx v[8];
        in >> port >> type >> inversion >> f;
        for (cplx& c : v) {
            double re = 0, im = 0;
            in >> re >> im;
            c = cplx(re, im);
        }
        // A short or malformed line sets the stream's fail bit and stops the test.
        ASSERT_FALSE(in.fail()) << line;
        ++rows;
        // Each line gets a new correction whose data network is loaded from the 75-ohm file, so
        // the renormalisation to 50 ohm is part of what is compared.
        CNetworkCorrection c;
        c.SetPort(port);
        c.SetCorrectionType(std::uint8_t(type));
        c.SetInversion(inversion != 0);
        auto* net = dynamic_cast<CDataNetwork*>(c.SetNetworkType(0));
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(net->LoadFromFile(file.string()), 0);
        c.CompleteCalibration();
        c.SetEnabled(true);
        // The single row sits at the line's own frequency, which may lie below, between or above
        // the file's 1, 1.5 and 2.5 GHz.
        STestMatrix m = Rows({CSParamMatrix(v[0], v[1], v[2], v[3])}, f);
        c.DoProcessData(&m.view, DATA_BOTH_PORTS);
        worst = std::max(worst, MaxDiff(RowS(m, 0), CSParamMatrix(v[4], v[5], v[6], v[7])));
    }
    // 8 cases (2 ports × 2 types × 2 inversion states) times 8 device rows.
    EXPECT_EQ(rows, 8 * 8) << output.substr(0, 2000);
    EXPECT_LT(worst, 1e-12);
}

// Networks of the GUI and of a running scheme load the same files at once, and let them go: each gets the
// file's values, and a table one thread lets go is not freed under another that shares it.
TEST(NetworkModels, FilesLoadedFromSeveralThreadsAtOnceGiveTheirOwnValues)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "shared_network_threads";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    // Three files that differ only in S11: 0.1, 0.2 and 0.3.
    for (int f = 0; f < 3; ++f) {
        SVCore::CDoubleTable t(2, 9);
        t(0, 0) = 1e9, t(1, 0) = 2e9;
        t(0, 1) = t(1, 1) = 0.1 * (f + 1);  // S11
        t(0, 3) = t(1, 3) = 1;               // S21
        files.push_back((dir / ("net" + std::to_string(f) + ".s2p")).string());
        ASSERT_EQ(SVCore::SaveTouchstone(files.back().c_str(), t, "test"), 0);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads, each making 200 loads.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            std::vector<std::pair<std::unique_ptr<CDataNetwork>, int>> held;
            // At 1.5 GHz, between two equal rows, S11's real part must equal the file's value
            // exactly to 1e-12.
            auto right = [](const CDataNetwork& n, int f) {
                CSParamMatrix s;
                n.GetValue(1.5e9, s);
                return std::abs(s[0][0].real() - 0.1 * (f + 1)) < 1e-12;
            };
            for (int i = 0; i < 200; ++i) {
                // Thread k starts k files along, so threads load different files at the same
                // moment at some times and the same file at others.
                const int f = (i + k) % 3;
                auto n = std::make_unique<CDataNetwork>();
                if (n->LoadFromFile(files[std::size_t(f)]) != 0 || !right(*n, f)) ++wrong;
                held.emplace_back(std::move(n), f);
                if (i % 3 == k % 3) held.clear();  // the last holder of a table lets it go now and then
                // Held networks are checked again after every load, so a table freed under them
                // would show up as a wrong value.
                for (const auto& h : held)
                    if (!right(*h.first, h.second)) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
