#include "reduction/drg.hpp"

#include <algorithm>
#include <cmath>

#include "reduction/sort.hpp"
#include "util/log.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"

namespace tv {

// The sums run over the nonzero entries only, in ascending reaction order, so
// every value is the same double as the pair-by-pair loops give: a skipped
// term would have added +0 to a sum that is never -0.
void get_rij(int nspec, int nreac, const Table<double>& wki, const Table<int>& idb, Table<double>& rij)
{
    rij.resize(nspec, nspec, 0.0);
    for (int i = 1; i <= nspec; ++i) rij(i, i) = 1.0;
    if (nreac <= 0) return;
    // Species of each reaction.
    Vec1<std::vector<int>> in(nreac);
    for (int b = 1; b <= nspec; ++b)
        for (int k = 1; k <= nreac; ++k)
            if (idb(k, b) != 0) in(k).push_back(b);
    Vec1<double> num(nspec);
    Vec1<char> member(nspec, 0);
    for (int a = 1; a <= nspec; ++a) {
        const double* w = wki.col(a); // w[k - 1] = wki(k, a)
        double den = 0.0;
        std::fill(num.begin(), num.end(), 0.0);
        for (int k = 1; k <= nreac; ++k) {
            const double wk = w[k - 1];
            if (wk == 0.0) continue;
            const double m = std::fabs(wk);
            den += m;
            if (den < 0.0 || std::isnan(den)) den = 0.0;
            const auto& sp = in(k);
            if (std::isfinite(m)) {
                for (int b : sp) num(b) += m;
            } else {
                // 0 x |w| is not a number for an infinite or undefined |w|:
                // the sums of the species outside the reaction reset to 0.
                for (int b : sp) member(b) = 1;
                for (int b = 1; b <= nspec; ++b) {
                    double& s = num(b);
                    s = member(b) ? s + m : std::nan("");
                    if (std::isnan(s)) s = 0.0;
                }
                for (int b : sp) member(b) = 0;
            }
        }
        if (!(den > rij_den_min)) continue;
        for (int b = 1; b <= nspec; ++b) {
            double v = num(b) / den;
            if (v < 0.0 || std::isnan(v)) v = 0.0;
            rij(a, b) = v;
        }
    }
}

namespace {

// The first failing check of get_dicep, in the order of the pair loops
// (B outer, A inner), with the sums its message shows.
struct DicepFailure {
    enum Kind { none, checksum, mxvl, dicgt1 } kind = none;
    int a = 0, b = 0;
    double p = 0, c = 0, s = 0, mx = 0, n = 0, v = 0;

    bool later_than(int a2, int b2) const { return kind == none || b2 < b || (b2 == b && a2 < a); }
};

[[noreturn]] void report_dicep_failure(Log& log, const DicepFailure& f, const Vec1<std::string>& cspecnm)
{
    const std::string_view na = cspecnm(f.a), nb = cspecnm(f.b);
    stop_run(log, [&](Log& l) {
        if (f.kind == DicepFailure::checksum) {
            ff(l, "GET_DICEP:ERROR, CHECKSUM");
            ff(l, na, "  ", nb, " CHECKSUM ", (f.p + f.c) - f.s, f.s, f.p + f.c);
        } else if (f.kind == DicepFailure::mxvl) {
            ff(l, "GET_DICEP:ERROR, MXVL.LT.0.0");
        } else {
            ff(l, "GET_DICEP:ERROR, DIC > 1.0");
            ff(l, na, "  ", nb, f.c, f.p, f.mx, (f.p + f.c) - std::fabs(f.n), f.v);
        }
    });
}

} // namespace

void get_dicep(Log& log, int nspec, int nreac, const Vec1<double>& rate, const Table<double>& deltanu,
               const Vec1<std::string>& cspecnm, Table<double>& dic, Neighbours& nb)
{
    dic.resize(nspec, nspec, 0.0);
    nb.assign(nspec);
    if (nreac <= 0) return;
    // Reactions of each species and species of each reaction, both where the
    // net coefficient is not exactly 0 (not-a-number included).
    Vec1<std::vector<int>> rx(nspec), sp(nreac);
    for (int k = 1; k <= nreac; ++k)
        for (int a = 1; a <= nspec; ++a)
            if (deltanu(a, k) != 0.0) {
                rx(a).push_back(k);
                sp(k).push_back(a);
            }
    // P, C and S depend on A alone, so a failure of those checks shows at
    // B = 1; a coefficient failure can only occur between linked species.
    DicepFailure first;
    Vec1<double> nsum(nspec, 0.0);
    Vec1<char> linked(nspec, 0);
    for (int a = 1; a <= nspec; ++a) {
        double P = 0.0, C = 0.0, S = 0.0;
        auto& lst = nb(a);
        for (int k : rx(a)) {
            const double p = deltanu(a, k) * rate(k);
            if (!std::isnan(p)) {
                C += std::max(-p, 0.0);
                P += std::max(p, 0.0);
            }
            S += std::fabs(p);
            for (int b : sp(k)) {
                if (b == a) continue;
                if (!linked(b)) {
                    linked(b) = 1;
                    lst.push_back(b);
                }
                nsum(b) += p;
            }
        }
        std::sort(lst.begin(), lst.end());
        const double cs = (P + C) - S;
        const double mx = std::max(P, C);
        const auto ak = cs > 1e-6 * std::max(1.0, S) ? DicepFailure::checksum
                        : mx < 0.0                   ? DicepFailure::mxvl
                                                     : DicepFailure::none;
        if (ak != DicepFailure::none && first.later_than(a, 1)) first = DicepFailure{ak, a, 1, P, C, S, mx, 0.0, 0.0};
        if (mx != 0.0) {
            for (int b : lst) {
                const double n = nsum(b);
                const double v = std::fabs(n) / mx;
                dic(a, b) = v;
                if (v > 1.0 && first.later_than(a, b)) first = DicepFailure{DicepFailure::dicgt1, a, b, P, C, S, mx, n, v};
            }
        }
        for (int b : lst) {
            nsum(b) = 0.0;
            linked(b) = 0;
        }
    }
    if (first.kind != DicepFailure::none) report_dicep_failure(log, first, cspecnm);
}

void get_seta(int trg, int nspec, double tol, const Table<double>& rab, Vec1<int>& result)
{
    result.assign(nspec, 0);
    Vec1<int> work(nspec, 0), expanded(nspec, 0);
    work(trg) = 1;
    for (;;) {
        for (int i = 1; i <= nspec; ++i) {
            if (work(i) != 1 || expanded(i) != 0) continue;
            for (int j = 1; j <= nspec; ++j)
                if (rab(i, j) > tol) result(j) = 1;
        }
        expanded = work;
        long d = 0;
        for (int i = 1; i <= nspec; ++i) d += result(i) - work(i);
        work = result;
        if (d == 0) return;
    }
}

void get_sets(int nspec, int nreac, const Table<int>& idb, const Vec1<int>& isp_set, Vec1<int>& isp_set_upd,
              Vec1<int>& reac_flags)
{
    for (int i = 1; i <= nspec; ++i)
        if (isp_set(i) == 1) isp_set_upd(i) = 1;
    for (int k = 1; k <= nreac; ++k) {
        bool all = true;
        for (int i = 1; i <= nspec && all; ++i)
            if (idb(k, i) == 1 && isp_set_upd(i) != 1) all = false;
        if (all) reac_flags(k) = 1;
    }
}

void jac_weights(int nspec, const Table<double>& jijw, Table<double>& dic)
{
    dic.resize(nspec, nspec, 0.0);
    for (int a = 1; a <= nspec; ++a) {
        double m = 0.0;
        for (int b = 1; b <= nspec; ++b) {
            const double x = std::fabs(jijw(a, b));
            if (x > m) m = x; // not-a-number values are passed over
        }
        if (m == 0.0) continue;
        for (int b = 1; b <= nspec; ++b) dic(a, b) = std::fabs(jijw(a, b)) / m;
    }
}

void select_by_path(int k, int target, double tol, const Vec1<double>& pic, Table<int>& set_trg)
{
    for (int i = 1; i <= pic.size(); ++i) set_trg(k, i) = pic(i) > tol ? 1 : 0;
    set_trg(k, target) = 1;
}

void reduce_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    Table<double> rij;
    get_rij(rm.nspec, rm.nreac, r.wki, rm.rspec, rij);
    ff(log, "SEARCHING...MY WAY");
    Vec1<int> res;
    for (int k = 1; k <= rm.trg.ntrg; ++k) {
        const int t = rm.trg.indx_trg(k);
        get_seta(t, rm.nspec, rm.trg.etol(k), rij, res);
        for (int i = 1; i <= rm.nspec; ++i) set_trg(k, i) = res(i);
        set_trg(k, t) = 1;
    }
}

void reduce_drgep(Log& log, ReductionMethod method, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    const auto& name = rm.cspec;
    Table<double> dic;
    Neighbours nb;
    get_dicep(log, rm.nspec, rm.nreac, r.rate, rm.deltanu, name, dic, nb);
    if (method == ReductionMethod::jac_drgep) jac_weights(rm.nspec, r.jijw, dic);
    ff(log, "DICs:");
    for (int a = 1; a <= rm.nspec; ++a) {
        const auto& lst = nb(a);
        ff(log, name(a), static_cast<int>(lst.size()));
        for (int b : lst) ff(log, name(a), "->", name(b), dic(a, b));
    }

    ff(log, "SEARCHING...GRAPH SEARCH");
    Vec1<double> pic;
    Vec1<int> order;
    EdgeWeights ew;
    edge_weights(dic, nb, ew);
    for (int k = 1; k <= rm.trg.ntrg; ++k) {
        const int t = rm.trg.indx_trg(k);
        grph_dijkstra(log, rm.nspec, ew, nb, t, pic);
        select_by_path(k, t, rm.trg.etol(k), pic, set_trg);
        int count = 0;
        for (int i = 1; i <= rm.nspec; ++i) count += set_trg(k, i);
        ff(log, "TARGET=", name(t), ",", "NO OF CONNECTIONS=", count);
        for (int i = 1; i <= rm.nspec; ++i)
            if (set_trg(k, i) == 1) ff(log, "->", name(i), pic(i));
        empty_line(log);
        sort_order(rm.nspec, pic, order);
        ff(log, "SORTED OICs");
        for (int i : order) {
            log.buf.append(name(i));
            put_g12_5(log.buf, pic(i));
            log.buf.push_back('\n');
        }
        maybe_drain(log);
    }
}

void driver_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    ff(log, "DRIVER_DRG");
    ff(log, "----------");
    ff(log, "TARGET SPECIES (NO, KPP SPEC INDEX, NAME):");
    for (int k = 1; k <= rm.trg.ntrg; ++k) ff(log, k, rm.trg.indx_trg(k), rm.cspec(rm.trg.indx_trg(k)));
    set_trg.resize(rm.trg.ntrg, rm.nspec, 0);
    if (const auto method = reduction_method(rm.rc.method)) {
        if (*method == ReductionMethod::drg) reduce_drg(log, rm, r, set_trg);
        else reduce_drgep(log, *method, rm, r, set_trg);
    }
    ff(log, "EXITING DRIVER DRG");
    ff(log, "------------------");
}

} // namespace tv
