// `tamvoro convert FILE... --to kpp OUT`: a mechanism of any form that the
// readers take (KPP with its includes, FACSIMILE) written as one KPP file.
// 0 written; 1 the mechanism has errors (each on standard error, nothing
// written); 2 a file cannot be read or written, or OUT is one of the
// mechanism's files.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "kpp/read_mechanism.hpp"
#include "skeletal/kpp_convert.hpp"
#include "util/diagnostic.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"
#include "commands/commands.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace tv::commands {

namespace {

struct ConvertArgs {
    std::vector<std::string> files;
    std::vector<std::string> to_out; // --to FORM OUT
};

int convert(const ConvertArgs& a)
{
    const std::string& out = a.to_out[1];
    // The output must not be an input: refused before anything is read, and
    // again for the files the mechanism includes.
    auto refuse_over = [&](const std::vector<std::string>& inputs) {
        if (const std::string* hit = written_over(out, inputs))
            fail_file(out, "the output would overwrite the mechanism (" + *hit + "); give another OUT");
    };
    refuse_over(a.files);
    kpp::KppReadResult rr = kpp::read_mechanism_files(a.files);
    refuse_over(rr.mechanism.files);
    print_diagnostics(stderr, rr.diagnostics);
    if (has_error(rr.diagnostics)) {
        std::fprintf(stderr, "tamvoro: %s: not converted: %s\n", a.files[0].c_str(),
                     diagnostic_summary(rr.diagnostics).c_str());
        return 1;
    }
    std::string from;
    for (const std::string& f : a.files)
        from += (from.empty() ? "" : ", ") + std::filesystem::path(f).filename().string();
    const std::string text =
        skeletal::kpp_file_of(rr.mechanism, std::string("Converted by tamvoro ") + TAMVORO_VERSION + " from " + from);
    std::string why;
    if (!write_replacing(out, text, why)) fail_file(out, why);
    return 0;
}

} // namespace

CommandRun define_convert(CLI::App& sub, const std::vector<std::string>&)
{
    auto a = std::make_shared<ConvertArgs>();
    sub.add_option("FILES", a->files,
                   "the mechanism: a KPP file with what it includes, or a FACSIMILE file .fac; several are read in "
                   "order as one")
        ->required()
        ->type_name("FILE");
    // OUT belongs to --to, not to the list of files: a forgotten OUT must
    // not turn the last of the mechanism's files into the output.
    sub.add_option(
           "--to",
           [a](const CLI::results_t& r) {
               // One value: OUT forgotten, or (no FILE given) taken for
               // the mechanism's file.
               if (r.size() < 2)
                   throw CLI::ValidationError("--to", "needs the form and OUT, the file to write: `tamvoro convert "
                                                      "FILE... --to kpp OUT`");
               if (r[0] != "kpp") throw CLI::ValidationError("--to", r[0] + " not in {kpp}");
               a->to_out = r;
               return true;
           },
           "the form to write (kpp), then OUT, the file to write")
        ->required()
        ->expected(1, 2)
        ->allow_extra_args(false)
        ->type_name("kpp OUT");
    return [a] { return convert(*a); };
}

} // namespace tv::commands
