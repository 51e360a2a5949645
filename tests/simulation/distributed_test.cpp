// What another rank does with a job, run in this process: the parts of the
// results the job asks for come back bit for bit, the others not at all; a
// file that is not what rank 0 read stops the job, naming it.
#include <gtest/gtest.h>

#include <tuple>

#include "tvt/support.hpp"
#include "simulation/distributed.hpp"

using namespace tvt;
using namespace tv::workflow;

namespace {

// Two cases of a small mechanism, with sample times; the second fails (its
// rate constant is infinite at 298 K).
struct Fixture {
    TempDir t{"distributed"};
    fs::path project = t.d / "p.toml", mechanism = t.d / "m.kpp";
    LoadedProject lp;
    Fixture()
    {
        write_file(mechanism, "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0/(TEMP-298.) ;\n"
                              "B = A : 2.0e-3 ;\n");
        write_file(project, "mechanism = \"m.kpp\"\n[defaults]\nend = 100\noutput_every = 10\nsamples = [25, 75]\n"
                            "units = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                            "[[case]]\nname = \"warm\"\ntemperature = 300.0\n"
                            "[[case]]\nname = \"boom\"\ntemperature = 298.0\n");
        tv::Diagnostics ds;
        if (!load_project(project.string(), {}, lp, ds)) ADD_FAILURE() << "the fixture does not load";
    }
};

void expect_same_state(const tv::box::State& got, const tv::box::State& want, bool rates)
{
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.c, want.c);
    EXPECT_EQ(got.k, rates ? want.k : std::vector<double>{});
    EXPECT_EQ(got.ro2, want.ro2);
    EXPECT_EQ(got.j, want.j);
    EXPECT_EQ(got.env.temperature, want.env.temperature);
    EXPECT_EQ(got.env.m, want.env.m);
    EXPECT_EQ(got.env.cos_zenith, want.env.cos_zenith);
    EXPECT_EQ(got.env.night, want.env.night);
}

} // namespace

TEST(Distributed, AJobsResultsHoldThePartsItAsksFor)
{
    Fixture f;
    std::vector<tv::box::CaseResult> here;
    for (const auto& c : f.lp.project.cases)
        here.push_back(tv::box::simulate_case(f.lp.chemistry, f.lp.rates, case_setup(f.lp, c)));
    ASSERT_FALSE(here[0].failed);
    ASSERT_TRUE(here[1].failed);
    ASSERT_EQ(here[0].samples.size(), 2u);
    ASSERT_FALSE(here[0].outputs.front().k.empty());
    struct Parts {
        const char* name;
        ResultParts parts;
    };
    const std::vector<Parts> table = {
        {"what the commands read", {}},
        {"the rate constants at the outputs too", {.output_rates = true, .samples = true}},
        {"no samples (simulate, tune's candidates)", {.output_rates = false, .samples = false}},
        {"the samples alone (reduce)", {.output_rates = false, .samples = true, .outputs = false}}};
    const std::string model = model_of(f.lp);
    for (const auto& [name, parts] : table) {
        SCOPED_TRACE(name);
        ModelCache models;
        // Both cases, in the other order, as one job.
        const std::vector<tv::box::CaseResult> got =
            results_of_bytes(models.simulate(cases_job(model, parts, job_cases(f.lp, {1, 0}))));
        ASSERT_EQ(got.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const tv::box::CaseResult &g = got[i], &w = here[1 - i];
            EXPECT_EQ(g.failed, w.failed);
            EXPECT_EQ(g.fail_time, w.fail_time);
            EXPECT_EQ(g.message, w.message);
            EXPECT_EQ(g.fail_step, w.fail_step);
            EXPECT_EQ(g.fail_place, w.fail_place);
            EXPECT_EQ(g.stats.steps, w.stats.steps);
            ASSERT_EQ(g.outputs.size(), parts.outputs ? w.outputs.size() : 0u);
            for (std::size_t k = 0; k < g.outputs.size(); ++k)
                expect_same_state(g.outputs[k], w.outputs[k], parts.output_rates);
            ASSERT_EQ(g.samples.size(), parts.samples ? w.samples.size() : 0u);
            for (std::size_t k = 0; k < g.samples.size(); ++k) expect_same_state(g.samples[k], w.samples[k], true);
        }
    }
    // The retries of an interval the integrator failed on come back too.
    tv::box::CaseResult retried = here[0];
    retried.retries = {{15600, 16200, 15995.2, "CV_TOO_MUCH_WORK", 2e-6, 0.1, false},
                       {15600, 16200, 15996.5, "CV_CONV_FAILURE", 2e-7, 0.01, true}};
    const std::vector<tv::box::CaseResult> back = results_of_bytes(result_bytes(retried, {}));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].retries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const tv::box::Retry &g = back[0].retries[i], &w = retried.retries[i];
        EXPECT_EQ(std::tie(g.from, g.to, g.failed_at, g.why, g.rtol, g.atol, g.recovered),
                  std::tie(w.from, w.to, w.failed_at, w.why, w.rtol, w.atol, w.recovered));
    }
    EXPECT_EQ(back[0].stats.steps, retried.stats.steps);
}

TEST(Distributed, AFileThatIsNotWhatRankZeroReadStopsTheJob)
{
    for (const char* which : {"project", "mechanism"}) {
        SCOPED_TRACE(which);
        Fixture f;
        const std::string model = model_of(f.lp);
        // One byte more, still a file that loads.
        const fs::path changed = std::string(which) == "project" ? f.project : f.mechanism;
        write_file(changed, read_file(changed) + "\n");
        ModelCache models;
        try {
            models.simulate(cases_job(model, {}, job_cases(f.lp, {0})));
            ADD_FAILURE() << "the job ran";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      changed.string() + ": not the bytes rank 0 read (the file differs here or changed since)");
        }
    }
}

// A mechanism that rank 0 wrote and did not read (a candidate of tune): the
// rank that runs the job reads it, from where rank 0 wrote it or, on another
// node, from the job's copy of its text; one that cannot be read comes back
// as what the reader said, under the names rank 0 gave, as when read here.
TEST(Distributed, AMechanismRankZeroDidNotReadIsReadWhereItsJobRuns)
{
    struct Case {
        const char* name;
        std::string text;
        bool on_disk;
    };
    const std::string good = "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nB = A : 2.0e-3 ;\n";
    const std::vector<Case> table = {
        {"read where rank 0 wrote it", good, true},
        {"read from the job's text", good, false},
        {"unreadable where rank 0 wrote it", "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\nB = A : 1 ;\n", true},
        {"unreadable from the job's text", "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\nB = A : 1 ;\n", false}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path other = f.t.d / "other.kpp";
        write_file(other, c.text);
        const MechanismFiles m{{other.string()}, {{other.string(), c.text}}};
        LoadedProject here;
        tv::Diagnostics ds_here;
        std::vector<tv::box::CaseResult> results_here;
        const bool read_here = simulate_files_on_one_slot(f.lp, m, {}, here, ds_here, results_here);
        const std::string job = cases_job(model_of_files(f.lp, m), {}, job_cases(f.lp, {0, 1}), true);
        if (!c.on_disk) fs::remove(other);
        ModelCache models;
        const UnreadReply u = unread_reply(models.simulate(job));
        ASSERT_EQ(u.loaded, read_here);
        ASSERT_EQ(u.ds.size(), ds_here.size());
        for (std::size_t i = 0; i < ds_here.size(); ++i)
            EXPECT_EQ(format_diagnostic(u.ds[i]), format_diagnostic(ds_here[i]));
        if (!read_here) {
            EXPECT_TRUE(tv::has_error(u.ds));
            continue;
        }
        std::vector<std::string> species;
        for (const auto& s : here.mechanism.species) species.push_back(s.name);
        EXPECT_EQ(u.species, species);
        ASSERT_EQ(u.results.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(u.results[i].failed, results_here[i].failed);
            ASSERT_EQ(u.results[i].outputs.size(), results_here[i].outputs.size());
            for (std::size_t k = 0; k < u.results[i].outputs.size(); ++k)
                expect_same_state(u.results[i].outputs[k], results_here[i].outputs[k], false);
        }
    }
}

// tune's candidates ask only for the species their errors are taken of: the
// reply names those the mechanism has, in the order asked, and each output
// holds their concentrations alone, the same values as the whole run's.
TEST(Distributed, ACandidatesJobReturnsOnlyTheSpeciesAskedFor)
{
    Fixture f;
    const fs::path other = f.t.d / "other.kpp";
    const std::string text = "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\n#EQUATIONS\nA = B : 2.0e-3 ;\n"
                             "B = C : 1.0e-3 ;\n";
    write_file(other, text);
    const MechanismFiles m{{other.string()}, {{other.string(), text}}};
    LoadedProject here;
    tv::Diagnostics ds;
    std::vector<tv::box::CaseResult> whole;
    ASSERT_TRUE(simulate_files_on_one_slot(f.lp, m, {}, here, ds, whole));
    ResultParts parts{.output_rates = false, .samples = false};
    parts.output_species = {"C", "NOT_THERE", "A"};
    ModelCache models;
    const UnreadReply u =
        unread_reply(models.simulate(cases_job(model_of_files(f.lp, m), parts, job_cases(f.lp, {0}), true)));
    ASSERT_TRUE(u.loaded);
    EXPECT_EQ(u.species, (std::vector<std::string>{"C", "A"}));
    ASSERT_EQ(u.results.size(), 1u);
    const auto& got = u.results[0].outputs;
    const auto& want = whole[0].outputs;
    ASSERT_EQ(got.size(), want.size());
    const auto c = static_cast<std::size_t>(here.mechanism.find_species("C"));
    const auto a = static_cast<std::size_t>(here.mechanism.find_species("A"));
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].c, (std::vector<double>{want[k].c[c], want[k].c[a]}));
        EXPECT_TRUE(got[k].j.empty());
        EXPECT_EQ(got[k].time, want[k].time);
    }
    EXPECT_TRUE(u.results[0].samples.empty());
}

// A job carries each case's solver settings as rank 0 has them, which need
// not be the project file's (tune's confirmation at tighter tolerances): the
// rank that runs it reads the file and still simulates at the job's.
TEST(Distributed, AJobCarriesItsCasesSolverSettings)
{
    Fixture f;
    LoadedProject tight = f.lp;
    tight.project.cases[0].solver = tv::solver::tighter(f.lp.project.cases[0].solver, 10);
    tight.project.cases[0].solver.max_steps = 12345;
    tight.project.cases[0].solver.retries = 7;
    const std::vector<JobCase> sent = job_cases(tight, {0, 1});
    ResultParts parts{.output_rates = true, .samples = false};
    parts.output_species = {"B"};
    const std::string bytes = cases_job(model_of(tight), parts, sent, true);
    const CasesJob got = job_of_bytes(bytes);
    EXPECT_EQ(got.model, model_of(f.lp));
    EXPECT_TRUE(got.unread);
    EXPECT_TRUE(got.parts.output_rates);
    EXPECT_FALSE(got.parts.samples);
    EXPECT_EQ(got.parts.output_species, parts.output_species);
    ASSERT_EQ(got.cases.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.cases[i].index, i);
        EXPECT_EQ(got.cases[i].solver.rtol, tight.project.cases[i].solver.rtol);
        EXPECT_EQ(got.cases[i].solver.atol, tight.project.cases[i].solver.atol);
        EXPECT_EQ(got.cases[i].solver.max_steps, tight.project.cases[i].solver.max_steps);
        EXPECT_EQ(got.cases[i].solver.retries, tight.project.cases[i].solver.retries);
    }
    EXPECT_EQ(got.cases[0].solver.rtol, f.lp.project.cases[0].solver.rtol / 10);

    ModelCache models;
    const auto remote = results_of_bytes(models.simulate(cases_job(model_of(tight), {}, job_cases(tight, {0}))));
    const auto at_file = results_of_bytes(models.simulate(cases_job(model_of(f.lp), {}, job_cases(f.lp, {0}))));
    const tv::box::CaseResult here = simulate_one(tight, 0);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].stats.steps, here.stats.steps);
    ASSERT_EQ(remote[0].outputs.size(), here.outputs.size());
    for (std::size_t k = 0; k < here.outputs.size(); ++k)
        expect_same_state(remote[0].outputs[k], here.outputs[k], false);
    EXPECT_NE(remote[0].stats.steps, at_file[0].stats.steps); // the settings made a difference
}
