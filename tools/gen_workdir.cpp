// tamvoro_gen DIR [nspec nreac ntrg method ncase nsets seed]
// Writes a synthetic, consistent working directory into DIR.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "workdir_gen.hpp"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tamvoro_gen DIR [nspec nreac ntrg method ncase nsets seed]\n");
        return 2;
    }
    tvgen::GenSpec g;
    int* fields[] = {&g.nspec, &g.nreac, &g.ntrg, &g.method, &g.ncase, &g.nsets};
    for (int i = 0; i < 6 && 2 + i < argc; ++i) *fields[i] = std::atoi(argv[2 + i]);
    if (argc > 8) g.seed = static_cast<unsigned>(std::strtoul(argv[8], nullptr, 10));
    try {
        tvgen::write_workdir(argv[1], g);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamvoro_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
