// What reduce and tune write of a reduction: the settings from the project,
// the skeletal mechanism, decisions.csv and coefficients.csv.
#include "search/reduce_files.hpp"

#include <cstdio>
#include <filesystem>

#include "skeletal/skeletal_fac.hpp"
#include "batch/read_rates.hpp"
#include "util/csv.hpp"
#include "util/file.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"
#include "util/thread_count.hpp"
#include "storage/batch_dir.hpp"
#include "storage/output_folder.hpp"
#include "search/reduce.hpp"
#include "search/reduce_files.hpp"
#include "storage/reduction_input.hpp"
#include "simulation/simulation.hpp"
#include "storage/sparse_form.hpp"

#ifndef TAMVORO_VERSION
// Used when the build passes no version; the text ends up in the header of the skeletal mechanism.
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace tv::workflow {

// Turns the project's reduction block and the command line's overrides into settings. Problems are
// printed to stderr and give false, in which case s may be partly filled. Targets are appended
// without clearing the list, so s should come in with none.
bool reduction_settings(const LoadedProject& lp, const ReductionInput& in, std::optional<double> tolerance,
                        const std::string& method, ReduceSettings& s)
{
    const project::ReductionSpec& red = lp.project.reduction;
    // The project's method holds unless the option names another one; an empty string means the
    // option was not given.
    s.method = red.method;
    if (!method.empty()) {
        const auto m = method_of_key(method);
        if (!m) {
            std::fprintf(stderr, "tamvoro: --method %s: expected drg, drgep or jac-drgep\n", method.c_str());
            return false;
        }
        s.method = *m;
    }
    // Both ends are excluded, and the negated form turns nan away too. Only the option is checked
    // here, not the tolerances of the project.
    if (tolerance && !(*tolerance > 0.0 && *tolerance < 1.0)) {
        std::fprintf(stderr, "tamvoro: --tolerance %s: expected a value above 0 and below 1\n",
                     shortest(*tolerance).c_str());
        return false;
    }
    // Species under keep do not count as targets here: a project that lists only those is refused.
    if (red.targets.empty()) {
        std::fprintf(stderr, "tamvoro: %s: reduction.targets: reduce needs at least one target\n",
                     lp.project.path.c_str());
        return false;
    }
    // Batch species count from 1, which leaves 0 free to mean that the name was not found.
    auto index_of = [&](const std::string& name) {
        for (int j = 1; j <= in.nspec; ++j)
            if (in.names(j) == name) return j;
        return 0;
    };
    // Collected instead of returned at once, so that one run reports every fixed species in the
    // lists and not just the first.
    bool ok = true;
    auto add = [&](const std::string& name, double tol, bool keep) {
        const int j = index_of(name);
        if (j == 0) {
            std::fprintf(stderr, "tamvoro: %s: %s is a fixed species, which the reduction does not select\n",
                         lp.project.path.c_str(), name.c_str());
            ok = false;
            return;
        }
        // The first entry of a species wins. As the targets are added before the keep list, a
        // species named in both stays a real target with its own tolerance.
        for (const ReduceTarget& t : s.targets)
            if (t.species == j) return;
        s.targets.push_back({j, tol, keep});
    };
    // A tolerance given as an option replaces that of every target, but never the 1.0 of the keep
    // list. For DRG no width can be above 1.0, so a kept species brings in nothing but itself.
    for (const auto& t : red.targets) add(t.name, tolerance ? *tolerance : t.tolerance, false);
    for (const auto& k : red.keep) add(k.name, 1.0, true);
    return ok;
}

// Hands the writer the kept sets in the mechanism's own numbering, with a header that says how
// they were found. It needs a result whose kept sets are filled, so one without an error.
skeletal::SkeletalResult skeletal_of(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                                     const ReduceResult& r, const std::string& then)
{
    // The kept species of the mechanism: the batch species kept; the writer
    // declares the fixed species that a kept reaction uses.
    const kpp::KppMechanism& m = lp.mechanism;
    // Two numberings meet here. Batch species count from 1 and reach the mechanism's 0-based list
    // through mech_index; reactions have the same order in both and are only shifted by one, so
    // reactions_kept[0] reads kept_reactions(1).
    std::vector<char> species_kept(m.species.size(), 0), reactions_kept(m.reactions.size(), 0);
    for (int a = 1; a <= in.nspec; ++a)
        if (r.kept_species(a) == 1) species_kept[static_cast<std::size_t>(in.mech_index(a))] = 1;
    for (std::size_t k = 0; k < m.reactions.size(); ++k)
        reactions_kept[k] = r.kept_reactions(static_cast<int>(k) + 1) == 1 ? 1 : 0;
    skeletal::SkeletalHeader h;
    h.version = TAMVORO_VERSION;
    h.method = method_title(s.method);
    h.then = then;
    // Targets are listed with their tolerance, kept species by name alone, since their 1.0 is set
    // by reduction_settings and does not come from the project.
    for (const ReduceTarget& t : s.targets)
        if (t.keep)
            h.keep.push_back(in.names(t.species));
        else
            h.targets.emplace_back(in.names(t.species), t.tolerance);
    h.date = result_date();
    return skeletal::write_skeletal_any(m, species_kept, reactions_kept, h, lp.rates.uses_ro2);
}

// Builds the same masks as skeletal_of, asks which species the skeletal files declare for them,
// and brings the answer back to batch numbering as 0 or 1. Species of the mechanism that are not
// batch species do not appear in the result.
Vec1<int> declared_batch_species(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r)
{
    const kpp::KppMechanism& m = lp.mechanism;
    std::vector<char> species_kept(m.species.size(), 0), reactions_kept(m.reactions.size(), 0);
    for (int a = 1; a <= in.nspec; ++a)
        if (r.kept_species(a) == 1) species_kept[static_cast<std::size_t>(in.mech_index(a))] = 1;
    for (std::size_t k = 0; k < m.reactions.size(); ++k)
        reactions_kept[k] = r.kept_reactions(static_cast<int>(k) + 1) == 1 ? 1 : 0;
    const std::vector<char> declared = skeletal::declared_species(m, species_kept, reactions_kept);
    Vec1<int> out(in.nspec, 0);
    for (int a = 1; a <= in.nspec; ++a) out(a) = declared[static_cast<std::size_t>(in.mech_index(a))] ? 1 : 0;
    return out;
}

// Writes a row for each batch species and each reaction, then one for each of the writer's
// warnings, all with the ten columns of the header. Warnings about species are put in the reason
// and also appended to warnings, which is not cleared first. The reasons passed in replace the
// ones worked out here where they are not empty.
std::string decisions_csv(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                          const ReduceResult& r, const skeletal::SkeletalResult& sk, std::vector<std::string>& warnings,
                          const std::vector<std::string>& reasons, const std::vector<std::string>& reaction_reasons)
{
    const kpp::KppMechanism& m = lp.mechanism;
    // The second member is a reference, so what is pushed to it lands in the caller's list.
    struct {
        std::string decisions;
        std::vector<std::string>& warnings;
    } e{"kind,name,decision,reason,coefficient,target,case,dataset,tolerance,margin\n", warnings};
    // Consumed and produced by the kept reactions, from the net coefficients.
    Vec1<char> consumed(in.nspec, 0), produced(in.nspec, 0);
    for (int a = 1; a <= in.nspec; ++a)
        for (const auto& [k, nu] : in.reactions_of(a))
            if (r.kept_reactions(k) == 1) {
                // Net coefficients decide: a species that a reaction uses up and gives back in
                // equal amounts has 0 and counts as neither consumed nor produced by it.
                if (nu < 0) consumed(a) = 1;
                if (nu > 0) produced(a) = 1;
            }
    // A value from the case, from the mechanism's #INITVALUES under
    // initial = "mechanism", from emissions or from observations.
    auto has_value = [&](const std::string& name) {
        // One case that supplies the species is enough. Initial values and emissions must be above
        // 0, a background value also needs dilution, while constant and constrained species count
        // by name alone.
        for (const auto& c : lp.project.cases) {
            for (const auto& v : c.initial)
                if (v.name == name && v.value > 0) return true;
            for (const auto& v : c.constant)
                if (v.name == name) return true;
            for (const auto& v : c.emissions)
                if (v.name == name && v.value > 0) return true;
            for (const auto& v : c.background)
                if (v.name == name && v.value > 0 && c.dilution > 0) return true;
            for (const auto& v : c.constrained)
                if (v.name == name) return true;
            if (!c.initial_from_mechanism) continue;
            bool given = false; // a case's own value, even 0, wins over the mechanism's
            for (const auto& v : c.initial) given = given || v.name == name;
            if (given) continue;
            // The mechanism's general value for all species applies first, if it has one, and a
            // value given for this name replaces it. If the name is listed twice, the last value
            // counts.
            double from_mechanism = m.has_all_spec ? m.all_spec : 0.0;
            for (const kpp::KppInitValue& v : m.initial_values)
                if (v.name == name) from_mechanism = v.value;
            if (from_mechanism * m.cfactor > 0) return true;
        }
        return false;
    };
    const auto& cases = lp.project.cases;
    // Declared by the skeletal files though the reduction did not keep it: a
    // kept rate or inline code reads its name as a variable (MCM's H2O).
    auto declared_only = [&](int a) {
        // The size is compared first because the writer's result may come without this list; then
        // no species counts as declared only and nothing is read out of range.
        return r.kept_species(a) != 1 && sk.species_written.size() == m.species.size() &&
               sk.species_written[static_cast<std::size_t>(in.mech_index(a))] != 0;
    };
    for (int a = 1; a <= in.nspec; ++a) {
        const std::string& name = in.names(a);
        // Species that are merely declared are shown as kept, since they do stand in the skeletal
        // files.
        const bool kept = r.kept_species(a) == 1 || declared_only(a);
        const BestCoefficient& b = r.best(a);
        const ReduceTarget* target = nullptr;
        for (const ReduceTarget& t : s.targets)
            if (t.species == a) target = &t;
        // The reason is settled in layers, each replacing the one before: the selection, the late
        // drop, the caller's text, the declaration. Warnings are then added behind it, so they
        // have to come last.
        std::string reason;
        if (target && !target->keep)
            reason = "target";
        else if (target)
            reason = "kept by keep";
        else if (r.selected(a) == 1 && b.coefficient >= 0)
            reason = "above the tolerance for target " +
                     in.names(s.targets[static_cast<std::size_t>(b.target)].species) + " in case " +
                     cases[static_cast<std::size_t>(b.case_no - 1)].name + " dataset " + std::to_string(b.set_no);
        else
            reason = "below the tolerance everywhere";
        // Replaces even the reason of a target, because choose_kept also drops a target that no
        // kept reaction involves.
        if (r.selected(a) == 1 && !kept) reason = "dropped: no kept reaction involves it";
        // The caller's list is 0-based by batch species and may be shorter than the species or
        // empty. An empty entry leaves the reason as it is.
        if (static_cast<std::size_t>(a) <= reasons.size() && !reasons[static_cast<std::size_t>(a - 1)].empty())
            reason = reasons[static_cast<std::size_t>(a - 1)];
        if (declared_only(a))
            reason = "declared: a kept rate or inline code reads its name as a variable";
        else if (kept && !consumed(a)) {
            const std::string w = name + " is kept but no kept reaction consumes it: it will only accumulate";
            reason += "; warning: " + w;
            e.warnings.push_back(w);
        }
        // A species can earn this warning and the one above, and then both stand in its reason.
        // Merely declared species get neither, as their reason is already the declaration.
        if (kept && !declared_only(a) && !produced(a) && !has_value(name)) {
            const std::string w = name + " is kept but no kept reaction produces it and no case gives it a value";
            reason += "; warning: " + w;
            e.warnings.push_back(w);
        }
        // Five commas make six empty cells, from coefficient to margin. They remain when no margin
        // was noted, as for a target that is the only one, because note_best skips a target's
        // coefficient for itself.
        std::string where = ",,,,,";
        if (b.coefficient >= 0) {
            // The figures shown belong to the largest margin, not to the largest coefficient, and
            // the tolerance is that of the same target. Case numbers count from 1, hence the shift
            // by one for the project's list.
            const ReduceTarget& t = s.targets[static_cast<std::size_t>(b.target)];
            where = shortest(b.coefficient) + "," + in.names(t.species) + "," +
                    csv_field(cases[static_cast<std::size_t>(b.case_no - 1)].name) + "," + std::to_string(b.set_no) +
                    "," + shortest(t.tolerance) + "," + shortest(b.margin);
        }
        e.decisions += "species," + csv_field(name) + "," + (kept ? "kept" : "removed") + "," + csv_field(reason) +
                       "," + where + "\n";
    }
    for (int k = 1; k <= in.nreac; ++k) {
        const kpp::KppReaction& rx = m.reactions[static_cast<std::size_t>(k - 1)];
        // A reaction without a tag goes by its number, counted from 1.
        const std::string name = rx.tag.empty() ? std::to_string(k) : rx.tag;
        std::string reason = "all its species kept";
        if (r.kept_reactions(k) != 1) {
            // Splits the species that were not selected in two. Those the skeletal files still
            // declare are not called removed, since that would contradict their own rows, which
            // say kept. A reason may read: removed species: A B; not selected: H2O.
            std::string removed, not_selected;
            for (int sp : in.species_of(k))
                if (r.selected(sp) != 1) (declared_only(sp) ? not_selected : removed) += " " + in.names(sp);
            reason = removed.empty() ? "" : "removed species:" + removed;
            if (!not_selected.empty())
                reason += (reason.empty() ? "" : "; ") + std::string("not selected:") + not_selected;
            // The caller's text is used only for removed reactions; a kept one always says that
            // all its species are kept.
            if (static_cast<std::size_t>(k) <= reaction_reasons.size() &&
                !reaction_reasons[static_cast<std::size_t>(k - 1)].empty())
                reason = reaction_reasons[static_cast<std::size_t>(k - 1)];
        }
        e.decisions += "reaction," + csv_field(name) + "," + (r.kept_reactions(k) == 1 ? "kept" : "removed") + "," +
                       csv_field(reason) + ",,,,,,\n";
    }
    // Only messages of warning severity get a row. The text stands in the name column, and the
    // eight commas fill the row up to ten cells.
    for (const auto& d : sk.warnings)
        if (d.severity == Severity::warning) e.decisions += "warning," + csv_field(d.message) + ",,,,,,,,\n";
    return e.decisions;
}

// Lists the stored coefficients by dataset, then target, then species. The result must come from
// reduce_datasets, since one from select_at carries no coefficients to index.
std::string coefficients_csv(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                             const ReduceResult& r)
{
    std::string out = "target,case,dataset,species,coefficient,kept\n";
    const std::size_t nt = s.targets.size(), ns = static_cast<std::size_t>(in.nspec);
    for (std::size_t d = 0; d < in.datasets.size(); ++d) {
        const SparseDataset& ds = in.datasets[d];
        // The start of the row is put together outside the species loop because it is the same for
        // all species of a target: 10 datasets, 3 targets and 5000 species already make 150000
        // rows.
        const std::string head_case = csv_field(lp.project.cases[static_cast<std::size_t>(ds.case_no - 1)].name) + "," +
                                      std::to_string(ds.set_no) + ",";
        for (std::size_t t = 0; t < nt; ++t) {
            const std::string head = in.names(s.targets[t].species) + "," + head_case;
            for (std::size_t i = 0; i < ns; ++i) {
                out += head;
                out += in.names(static_cast<int>(i) + 1);
                out += ',';
                // The same layout as in reduce_datasets, with i counted from 0 here, so the
                // species number is i + 1 and no 1 is taken off in the index.
                out += shortest(r.coefficients[(d * nt + t) * ns + i]);
                // The last column is the final decision over all targets and datasets, after the
                // late drop. A coefficient above its tolerance can therefore stand beside a 0.
                out += r.kept_species(static_cast<int>(i) + 1) == 1 ? ",1\n" : ",0\n";
            }
        }
    }
    return out;
}

} // namespace tv::workflow
