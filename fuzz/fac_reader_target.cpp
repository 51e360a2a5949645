// The FACSIMILE reader's fuzz entry point: kept apart from fuzz_targets.cpp,
// linked into its fuzzer and into the replay test.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/fac_reader.hpp"
#include "skeletal/kpp_convert.hpp"
#include "skeletal/skeletal_fac.hpp"

namespace tvfuzz {

int fac_reader(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<tv::kin::DefinitionText> defs = {tv::kin::load_definitions(tv::kin::builtin_mcm331)};
    const std::string text(reinterpret_cast<const char*>(data), size);
    tv::kpp::KppReadResult r = tv::kpp::read_fac_text("fuzz.fac", text);
    for (const auto& d : r.diagnostics) (void)tv::format_diagnostic(d);
    const tv::kpp::KppMechanism& m = r.mechanism;
    // The chunks give the text back.
    std::string back;
    for (const auto& c : m.chunks) back += c.text;
    if (back != text) std::abort();
    tv::kin::RateProgram p = tv::kin::compile_rates(m, defs, r.diagnostics);
    if (tv::has_error(r.diagnostics)) return 0;
    tv::kin::RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    tv::kin::rate_constants(p, tv::kin::Conditions{}, 43200.0, 1e8, w, k);
    // Its KPP conversion reads back to as many species and reactions.
    const tv::kpp::KppReadResult kpp = tv::kpp::read_kpp_text("fuzz.kpp", tv::skeletal::kpp_file_of(m, "fuzz"));
    if (!tv::has_error(kpp.diagnostics) &&
        (kpp.mechanism.species.size() != m.species.size() || kpp.mechanism.reactions.size() != m.reactions.size()))
        std::abort();
    // Every other species and reaction kept: the skeletal file reads again.
    std::vector<char> sp(m.species.size()), rx(m.reactions.size());
    for (std::size_t i = 0; i < sp.size(); ++i) sp[i] = i % 2 == 0;
    for (std::size_t i = 0; i < rx.size(); ++i) {
        bool all = true;
        for (auto& [s, pw] : m.reactions[i].reactants) all = all && sp[static_cast<std::size_t>(s)];
        for (auto& [s, c] : m.reactions[i].products) all = all && sp[static_cast<std::size_t>(s)];
        rx[i] = all;
    }
    const tv::skeletal::SkeletalResult sk = tv::skeletal::write_skeletal_fac(m, sp, rx, {}, p.uses_ro2);
    for (const auto& f : sk.files) (void)tv::kpp::read_fac_text(f.name, f.text);
    return 0;
}

} // namespace tvfuzz
