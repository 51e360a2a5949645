#include "reduction/drg.hpp"

#include <algorithm>
#include <cmath>

#include "driver/run_inputs.hpp"
#include "reduction/sort.hpp"
#include "util/log.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"

namespace tv {

namespace {

inline std::size_t z(int i) { return static_cast<std::size_t>(i); }

} // namespace

// The sums run over the nonzero entries only, in ascending reaction order, so
// every value is the same double as the pair-by-pair loops give: a skipped
// term would have added +0 to a sum that is never -0.
void get_rij(int nspec, int nreac, const Table<double>& wki, const Table<int>& idb, Table<double>& rij)
{
    rij.resize(nspec, nspec, 0.0);
    for (int i = 1; i <= nspec; ++i) rij(i, i) = 1.0;
    if (nreac <= 0) return;
    // Species of each reaction.
    std::vector<std::vector<int>> in(z(nreac));
    for (int b = 1; b <= nspec; ++b) {
        const int* col = idb.col(b);
        for (int k = 0; k < nreac; ++k)
            if (col[k] != 0) in[z(k)].push_back(b);
    }
    std::vector<double> num(z(nspec));
    std::vector<char> member(z(nspec), 0);
    for (int a = 1; a <= nspec; ++a) {
        const double* w = wki.col(a);
        double den = 0.0;
        std::fill(num.begin(), num.end(), 0.0);
        for (int k = 0; k < nreac; ++k) {
            if (w[k] == 0.0) continue;
            const double m = std::fabs(w[k]);
            den += m;
            if (den < 0.0 || std::isnan(den)) den = 0.0;
            const auto& sp = in[z(k)];
            if (std::isfinite(m)) {
                for (int b : sp) num[z(b - 1)] += m;
            } else {
                // 0 x |w| is not a number for an infinite or undefined |w|:
                // the sums of the species outside the reaction reset to 0.
                for (int b : sp) member[z(b - 1)] = 1;
                for (int b = 0; b < nspec; ++b) {
                    double& s = num[z(b)];
                    s = member[z(b)] ? s + m : std::nan("");
                    if (std::isnan(s)) s = 0.0;
                }
                for (int b : sp) member[z(b - 1)] = 0;
            }
        }
        if (!(den > rij_den_min)) continue;
        for (int b = 1; b <= nspec; ++b) {
            double v = num[z(b - 1)] / den;
            if (v < 0.0 || std::isnan(v)) v = 0.0;
            rij(a, b) = v;
        }
    }
}

void get_dicep(Log& log, int nspec, int nreac, const std::vector<double>& rate, const Table<double>& deltanu,
               const std::vector<std::string>& cspecnm, Table<double>& dic, Neighbours& nb)
{
    dic.resize(nspec, nspec, 0.0);
    nb.assign(z(nspec > 0 ? nspec : 0), {});
    if (nreac <= 0) return;
    // Reactions of each species and species of each reaction, both where the
    // net coefficient is not exactly 0 (not-a-number included).
    std::vector<std::vector<int>> rx(z(nspec)), sp(z(nreac));
    for (int k = 1; k <= nreac; ++k) {
        const double* d = deltanu.col(k);
        for (int a = 1; a <= nspec; ++a)
            if (d[a - 1] != 0.0) {
                rx[z(a - 1)].push_back(k);
                sp[z(k - 1)].push_back(a);
            }
    }
    // The first failure in the order of the pair loops (B outer, A inner).
    // P, C and S depend on A alone, so a failure of those checks shows at
    // B = 1; a coefficient failure can only occur between linked species.
    enum Kind { none, checksum, mxvl, dicgt1 };
    struct Fail {
        Kind kind = none;
        int a = 0, b = 0;
        double p = 0, c = 0, s = 0, mx = 0, n = 0, v = 0;
    } first;
    auto earlier = [&](int a, int b) { return first.kind == none || b < first.b || (b == first.b && a < first.a); };

    std::vector<double> nsum(z(nspec), 0.0);
    std::vector<char> linked(z(nspec), 0);
    for (int a = 1; a <= nspec; ++a) {
        double P = 0.0, C = 0.0, S = 0.0;
        auto& lst = nb[z(a - 1)];
        for (int k : rx[z(a - 1)]) {
            const double p = deltanu(a, k) * rate[z(k - 1)];
            if (!std::isnan(p)) {
                C += std::max(-p, 0.0);
                P += std::max(p, 0.0);
            }
            S += std::fabs(p);
            for (int b : sp[z(k - 1)]) {
                if (b == a) continue;
                if (!linked[z(b - 1)]) {
                    linked[z(b - 1)] = 1;
                    lst.push_back(b);
                }
                nsum[z(b - 1)] += p;
            }
        }
        std::sort(lst.begin(), lst.end());
        const double cs = (P + C) - S;
        const double mx = std::max(P, C);
        Kind ak = cs > 1e-6 * std::max(1.0, S) ? checksum : (mx < 0.0 ? mxvl : none);
        if (ak != none && earlier(a, 1)) first = Fail{ak, a, 1, P, C, S, mx, 0.0, 0.0};
        if (mx != 0.0) {
            for (int b : lst) {
                const double n = nsum[z(b - 1)];
                const double v = std::fabs(n) / mx;
                dic(a, b) = v;
                if (v > 1.0 && earlier(a, b)) first = Fail{dicgt1, a, b, P, C, S, mx, n, v};
            }
        }
        for (int b : lst) {
            nsum[z(b - 1)] = 0.0;
            linked[z(b - 1)] = 0;
        }
    }
    if (first.kind == none) return;
    const std::string_view na = cspecnm[z(first.a - 1)], nbm = cspecnm[z(first.b - 1)];
    if (first.kind == checksum) {
        ff(log, "GET_DICEP:ERROR, CHECKSUM");
        ff(log, na, "  ", nbm, " CHECKSUM ", (first.p + first.c) - first.s, first.s, first.p + first.c);
    } else if (first.kind == mxvl) {
        ff(log, "GET_DICEP:ERROR, MXVL.LT.0.0");
    } else {
        ff(log, "GET_DICEP:ERROR, DIC > 1.0");
        ff(log, na, "  ", nbm, first.c, first.p, first.mx, (first.p + first.c) - std::fabs(first.n), first.v);
    }
    stop_run();
}

void get_seta(int trg, int nspec, double tol, const Table<double>& rab, std::vector<int>& result)
{
    result.assign(z(nspec), 0);
    std::vector<int> work(z(nspec), 0), expanded(z(nspec), 0);
    work[z(trg - 1)] = 1;
    for (;;) {
        for (int i = 1; i <= nspec; ++i) {
            if (work[z(i - 1)] != 1 || expanded[z(i - 1)] != 0) continue;
            for (int j = 1; j <= nspec; ++j)
                if (rab(i, j) > tol) result[z(j - 1)] = 1;
        }
        expanded = work;
        long d = 0;
        for (int i = 0; i < nspec; ++i) d += result[z(i)] - work[z(i)];
        work = result;
        if (d == 0) return;
    }
}

void get_sets(int nspec, int nreac, const Table<int>& idb, const std::vector<int>& isp_set,
              std::vector<int>& isp_set_upd, std::vector<int>& reac_flags)
{
    for (int i = 0; i < nspec; ++i)
        if (isp_set[z(i)] == 1) isp_set_upd[z(i)] = 1;
    for (int k = 1; k <= nreac; ++k) {
        bool all = true;
        for (int i = 1; i <= nspec && all; ++i)
            if (idb(k, i) == 1 && isp_set_upd[z(i - 1)] != 1) all = false;
        if (all) reac_flags[z(k - 1)] = 1;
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

void driver_drg(Log& log, int method, int nspec, int nreac, const TargetList& trg, const Table<double>& deltanu,
                const Table<int>& rspec, const Table<double>& wki, const std::vector<double>& rate,
                const Table<double>& jijw, const std::vector<std::string>& cspecnm, Table<int>& set_trg)
{
    const int ntrg = trg.ntrg;
    auto name = [&](int i) -> const std::string& { return cspecnm[z(i - 1)]; };
    ff(log, "DRIVER_DRG");
    ff(log, "----------");
    ff(log, "TARGET SPECIES (NO, KPP SPEC INDEX, NAME):");
    for (int k = 1; k <= ntrg; ++k) ff(log, k, trg.indx_trg[z(k - 1)], name(trg.indx_trg[z(k - 1)]));
    set_trg.resize(ntrg, nspec, 0);

    Table<double> dic;
    Neighbours nb;
    if (method == 1) {
        get_rij(nspec, nreac, wki, rspec, dic);
    } else if (method == 2 || method == 3) {
        get_dicep(log, nspec, nreac, rate, deltanu, cspecnm, dic, nb);
        if (method == 3) jac_weights(nspec, jijw, dic);
        ff(log, "DICs:");
        for (int a = 1; a <= nspec; ++a) {
            const auto& lst = nb[z(a - 1)];
            ff(log, name(a), static_cast<int>(lst.size()));
            for (int b : lst) ff(log, name(a), "->", name(b), dic(a, b));
        }
    }

    if (method == 1) {
        ff(log, "SEARCHING...MY WAY");
        std::vector<int> res;
        for (int k = 1; k <= ntrg; ++k) {
            const int t = trg.indx_trg[z(k - 1)];
            get_seta(t, nspec, trg.etol[z(k - 1)], dic, res);
            for (int i = 1; i <= nspec; ++i) set_trg(k, i) = res[z(i - 1)];
            set_trg(k, t) = 1;
        }
    } else if (method == 2 || method == 3) {
        ff(log, "SEARCHING...GRAPH SEARCH");
        std::vector<double> pic;
        std::vector<int> order;
        EdgeWeights ew;
        edge_weights(dic, nb, ew);
        for (int k = 1; k <= ntrg; ++k) {
            const int t = trg.indx_trg[z(k - 1)];
            const double tol = trg.etol[z(k - 1)];
            grph_dijkstra(log, nspec, ew, nb, t, pic);
            int count = 0;
            for (int i = 1; i <= nspec; ++i) {
                set_trg(k, i) = pic[z(i - 1)] > tol ? 1 : 0;
            }
            set_trg(k, t) = 1;
            for (int i = 1; i <= nspec; ++i) count += set_trg(k, i);
            ff(log, "TARGET=", name(t), ",", "NO OF CONNECTIONS=", count);
            for (int i = 1; i <= nspec; ++i)
                if (set_trg(k, i) == 1) ff(log, "->", name(i), pic[z(i - 1)]);
            empty_line(log);
            sort_order(nspec, pic, order);
            ff(log, "SORTED OICs");
            for (int i : order) {
                log.buf.append(name(i + 1));
                put_g12_5(log.buf, pic[z(i)]);
                log.buf.push_back('\n');
            }
            maybe_drain(log);
        }
    }
    ff(log, "EXITING DRIVER DRG");
    ff(log, "------------------");
}

} // namespace tv
