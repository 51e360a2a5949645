#pragma once
// The species terms of the equations and the names of the RO2 sum as a
// reader first finds them, by name, and their resolution once every
// declaration is read. Shared by the KPP and the FACSIMILE reader, which
// differ only in what a name that no declaration gives becomes.
#include <algorithm>
#include <string>
#include <vector>

#include "kpp/kpp_mechanism.hpp"
#include "util/diagnostic.hpp"

namespace tv::kpp {

struct PendingTerm {
    std::string name;
    double coef;
    int line, column;
};

struct PendingReaction {
    std::vector<PendingTerm> lhs, rhs;
};

// Adds the terms of pending[i] to reactions[i]: a reactant named twice
// counts twice (its power), a product's coefficients are summed.
// species_of(reaction, term) gives the term's species index, or -1 for a
// term to leave out (after saying why).
template <class SpeciesOf>
void resolve_pending_terms(std::vector<KppReaction>& reactions, const std::vector<PendingReaction>& pending,
                           SpeciesOf&& species_of)
{
    for (std::size_t i = 0; i < reactions.size() && i < pending.size(); ++i) {
        KppReaction& rx = reactions[i];
        for (const PendingTerm& term : pending[i].lhs) {
            const int k = species_of(rx, term);
            if (k < 0) continue;
            auto it = std::find_if(rx.reactants.begin(), rx.reactants.end(), [&](auto& x) { return x.first == k; });
            if (it == rx.reactants.end()) rx.reactants.push_back({k, static_cast<int>(term.coef)});
            else it->second += static_cast<int>(term.coef);
        }
        for (const PendingTerm& term : pending[i].rhs) {
            const int k = species_of(rx, term);
            if (k < 0) continue;
            auto it = std::find_if(rx.products.begin(), rx.products.end(), [&](auto& x) { return x.first == k; });
            if (it == rx.products.end()) rx.products.push_back({k, term.coef});
            else it->second += term.coef;
        }
    }
}

// The names of the mechanism's RO2 sum, each where it stands.
struct PendingRo2 {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pos; // line, column of each name
    std::string file;
};

// An error for each name of the sum that find(name) < 0 says is not declared.
template <class Find>
void check_ro2_declared(const PendingRo2& ro2, Find&& find, Diagnostics& ds)
{
    for (std::size_t i = 0; i < ro2.names.size() && i < ro2.pos.size(); ++i)
        if (find(ro2.names[i]) < 0)
            ds.push_back(Diagnostic{Severity::error, ro2.file, ro2.pos[i].first, ro2.pos[i].second,
                                    "the RO2 sum names " + ro2.names[i] + ", which the mechanism does not declare"});
}

} // namespace tv::kpp
