// upper_state_check <objdump> <file>...: disassembles each library or object file and names every function that
// can return (or leave by a tail jump) while the upper halves of ymm0-15/zmm0-15 may still hold data, that is
// with no vzeroupper since its last 256- or 512-bit write. Such a function slows every SSE and scalar
// instruction that its callers run afterwards, until something clears the state. Exit code 0 when no file has
// one, 1 when one does, 2 when a file could not be read.
//
// Every function is entered clean (the calling convention's state); the flag "may be dirty" follows the direct
// jumps inside a function and into its .cold part. A tail jump to another function counts as a return.
// Relocated jumps of object files (their targets are not known before linking) count as returns too, unless
// they go to cold code.
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SInstruction {
    unsigned long long address = 0;
    std::string mnemonic, operands;
    std::string relocation;  // the symbol of a relocation inside the instruction (object files), or empty
};

struct SFunction {
    std::string name;
    std::vector<SInstruction> code;
};

// One section's functions in address order (an object file's sections each start at 0).
using Section = std::vector<SFunction>;

bool IsCold(const std::string& name)
{
    return name.find(".cold") != std::string::npos || name.find(".text.unlikely") != std::string::npos;
}

// The last operand of AT&T syntax (the destination), without its masks ({%k1}{z}).
std::string Destination(const std::string& operands)
{
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (operands[i] == '(') ++depth;
        if (operands[i] == ')') --depth;
        if (operands[i] == ',' && depth == 0) from = i + 1;
    }
    std::string d = operands.substr(from);
    const std::size_t brace = d.find('{');
    if (brace != std::string::npos) d.resize(brace);
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
    return d;
}

bool WritesUpper(const SInstruction& in)
{
    if (in.operands.find("mm") == std::string::npos) return false;
    const std::string d = Destination(in.operands);
    if (d.size() < 5 || d.size() > 6 || d[0] != '%' || (d[1] != 'y' && d[1] != 'z') || d.compare(2, 2, "mm") != 0)
        return false;
    const std::string number = d.substr(4);
    for (char c : number)
        if (c < '0' || c > '9') return false;
    return std::stoi(number) < 16;  // zmm16-31 have no legacy (SSE) encoding: they never slow SSE code
}

bool Clears(const SInstruction& in) { return in.mnemonic == "vzeroupper" || in.mnemonic == "vzeroall"; }

bool IsReturn(const std::string& m) { return m == "ret" || m == "retq" || m == "ret_exit"; }

bool IsJump(const std::string& m) { return m.size() >= 2 && m[0] == 'j'; }

bool IsStop(const std::string& m) { return m == "ud2" || m == "hlt" || m == "int3"; }

// A direct jump's target address, when the operand is one.
std::optional<unsigned long long> Target(const std::string& operands)
{
    if (operands.empty() || operands[0] == '*') return std::nullopt;
    char* end = nullptr;
    const unsigned long long a = std::strtoull(operands.c_str(), &end, 16);
    if (end == operands.c_str()) return std::nullopt;
    return a;
}

// Runs objdump on one file; false when it could not be run or failed.
bool Disassemble(const char* objdump, const char* file, std::string& text)
{
    int fd[2];
    if (pipe(fd) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        execlp(objdump, objdump, "-d", "-r", "-w", "--no-show-raw-insn", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    char buf[1 << 16];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Section> Parse(const std::string& text)
{
    std::vector<Section> sections;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("Disassembly of section", 0) == 0 || line.find("file format") != std::string::npos) {
            sections.emplace_back();
            continue;
        }
        // "<hex> <name>:" starts a function; "   <hex>:\t<instruction>" is one instruction;
        // "   <hex>: R_X86_64_<kind>\t<symbol>" a relocation inside the instruction before it.
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos) continue;
        const std::size_t hexEnd = line.find_first_not_of("0123456789abcdef", i);
        if (hexEnd == i || hexEnd == std::string::npos) continue;
        const unsigned long long address = std::stoull(line.substr(i, hexEnd - i), nullptr, 16);
        if (i == 0 && line.compare(hexEnd, 2, " <") == 0 && line.size() >= hexEnd + 4 &&
            line.compare(line.size() - 2, 2, ">:") == 0) {
            if (sections.empty()) sections.emplace_back();
            sections.back().push_back({line.substr(hexEnd + 2, line.size() - hexEnd - 4), {}});
            continue;
        }
        if (line.compare(hexEnd, 2, ":\t") == 0) {
            if (sections.empty() || sections.back().empty()) continue;
            SInstruction in;
            in.address = address;
            std::string rest = line.substr(hexEnd + 2);
            // -w puts a relocation on the instruction's line: "\t<hex>: R_X86_64_<kind>\t<symbol>"
            const std::size_t reloc = rest.find(": R_X86_64_");
            if (reloc != std::string::npos) {
                const std::size_t kind = rest.find('\t', reloc);
                if (kind != std::string::npos) in.relocation = rest.substr(kind + 1);
                const std::size_t tab = rest.rfind('\t', reloc);
                rest.resize(tab == std::string::npos ? reloc : tab);
            }
            const std::size_t hash = rest.find('#');  // objdump's comment: an address, no operand
            if (hash != std::string::npos) rest.resize(hash);
            // prefixes that leave the instruction what it is
            for (const char* prefix : {"notrack ", "bnd ", "rep ", "repz ", "ds ", "cs "})
                if (rest.rfind(prefix, 0) == 0 && rest.size() > std::strlen(prefix)) rest.erase(0, std::strlen(prefix));
            const std::size_t space = rest.find_first_of(" \t");
            in.mnemonic = rest.substr(0, space);
            if (space != std::string::npos) {
                const std::size_t first = rest.find_first_not_of(" \t", space);
                if (first != std::string::npos) in.operands = rest.substr(first);
            }
            while (!in.operands.empty() && (in.operands.back() == ' ' || in.operands.back() == '\t'))
                in.operands.pop_back();
            sections.back().back().code.push_back(std::move(in));
            continue;
        }
        if (line.compare(hexEnd, 9, ": R_X86_6") == 0) {
            const std::size_t symbol = line.find_first_of(" \t", hexEnd + 2);
            const std::size_t from = symbol == std::string::npos ? symbol : line.find_first_not_of(" \t", symbol);
            if (from != std::string::npos && !sections.empty() && !sections.back().empty() &&
                !sections.back().back().code.empty())
                sections.back().back().code.back().relocation = line.substr(from);
        }
    }
    return sections;
}

struct SFinding {
    std::string function, where;
};

// The functions of one section that can leave with the upper state dirty.
void Check(const Section& section, std::vector<SFinding>& findings)
{
    // Instruction index by address over the whole section, and the function each belongs to.
    struct SPlace {
        std::size_t function, index;
    };
    std::map<unsigned long long, SPlace> byAddress;
    for (std::size_t f = 0; f < section.size(); ++f)
        for (std::size_t i = 0; i < section[f].code.size(); ++i) byAddress[section[f].code[i].address] = {f, i};

    std::vector<std::vector<char>> dirty(section.size());  // may the upper state be dirty before instruction i
    for (std::size_t f = 0; f < section.size(); ++f) dirty[f].assign(section[f].code.size(), 0);
    std::vector<SPlace> work;
    auto reach = [&](SPlace p) {
        if (!dirty[p.function][p.index]) {
            dirty[p.function][p.index] = 1;
            work.push_back(p);
        }
    };
    std::vector<char> reported(section.size(), 0);
    auto report = [&](std::size_t f, const SInstruction& in, const char* what) {
        if (reported[f]) return;
        reported[f] = 1;
        char where[96];
        std::snprintf(where, sizeof where, "%s at 0x%llx", what, in.address);
        findings.push_back({section[f].name, where});
    };
    // The state after instruction p, given the state before it.
    auto follow = [&](SPlace p, bool before) {
        const SFunction& fn = section[p.function];
        const SInstruction& in = fn.code[p.index];
        bool after = before;
        if (Clears(in)) after = false;
        if (WritesUpper(in)) after = true;
        if (!after) return;
        if (IsReturn(in.mnemonic)) {
            report(p.function, in, "returns");
            return;
        }
        if (IsStop(in.mnemonic)) return;
        if (IsJump(in.mnemonic)) {
            const bool unconditional = in.mnemonic == "jmp";
            if (!in.relocation.empty()) {
                if (!IsCold(in.relocation)) report(p.function, in, "leaves by a jump");
            } else if (const auto t = Target(in.operands)) {
                auto it = byAddress.find(*t);
                if (it == byAddress.end()) {
                    report(p.function, in, "leaves by a jump");
                } else if (it->second.function != p.function && it->second.index == 0 &&
                           !IsCold(section[it->second.function].name)) {
                    report(p.function, in, "leaves by a tail jump");
                } else {
                    reach(it->second);
                }
            } else {
                report(p.function, in, "leaves by an indirect jump");
            }
            if (unconditional) return;
        }
        if (p.index + 1 < fn.code.size()) reach({p.function, p.index + 1});
    };
    // Every function starts clean: walk each once from its entry until the state first turns dirty, then
    // spread the dirty state.
    for (std::size_t f = 0; f < section.size(); ++f) {
        std::vector<char> seen(section[f].code.size(), 0);
        std::vector<std::size_t> clean{0};
        if (section[f].code.empty()) continue;
        while (!clean.empty()) {
            const std::size_t i = clean.back();
            clean.pop_back();
            if (seen[i]) continue;
            seen[i] = 1;
            const SInstruction& in = section[f].code[i];
            if (WritesUpper(in)) {
                follow({f, i}, false);
                continue;
            }
            if (IsReturn(in.mnemonic) || IsStop(in.mnemonic)) continue;
            if (IsJump(in.mnemonic)) {
                if (in.relocation.empty())
                    if (const auto t = Target(in.operands)) {
                        auto it = byAddress.find(*t);
                        if (it != byAddress.end() && it->second.function == f) clean.push_back(it->second.index);
                    }
                if (in.mnemonic == "jmp") continue;
            }
            if (i + 1 < section[f].code.size()) clean.push_back(i + 1);
        }
    }
    while (!work.empty()) {
        const SPlace p = work.back();
        work.pop_back();
        follow(p, true);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <objdump> <file>...\n", argv[0]);
        return 2;
    }
    int result = 0;
    for (int a = 2; a < argc; ++a) {
        std::string text;
        if (!Disassemble(argv[1], argv[a], text)) {
            std::fprintf(stderr, "%s: cannot disassemble\n", argv[a]);
            result = 2;
            continue;
        }
        const std::vector<Section> sections = Parse(text);
        std::size_t functions = 0;
        std::vector<SFinding> findings;
        for (const Section& s : sections) {
            functions += s.size();
            Check(s, findings);
        }
        if (functions == 0) {
            std::fprintf(stderr, "%s: no functions found\n", argv[a]);
            result = 2;
            continue;
        }
        for (const SFinding& f : findings) {
            std::printf("%s: %s %s with the upper halves of the vector registers dirty (no vzeroupper)\n", argv[a],
                        f.function.c_str(), f.where.c_str());
            if (result == 0) result = 1;
        }
        std::printf("%s: %zu functions, %zu leave the vector unit dirty\n", argv[a], functions, findings.size());
    }
    return result;
}
