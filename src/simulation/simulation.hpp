#pragma once
// A project made ready to simulate: the project file, the mechanism and its
// definitions read and checked together, and the cases run on all cores.
#include <cstdio>
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "project/project.hpp"
#include "util/diagnostic.hpp"
#include "storage/output_folder.hpp"

namespace tv::workflow {

struct LoadedProject {
    project::Project project;
    kpp::KppMechanism mechanism;
    kin::RateProgram rates;
    box::Chemistry chemistry;
    bool other_mechanism = false; // --mechanism: not the project's own
    bool training_only = false;   // an ensemble's held-out members taken out (keep_training_members)
    // The arguments it was loaded from, for another rank to load it too.
    std::string path_given;
    std::vector<std::string> mechanism_given;
};

// Reads the project, then the mechanism (the project's, or `mechanism` when
// given) and the definitions, compiles the rates and checks the project
// against them. Every finding goes to ds; false when any is an error.
// Species values and names that another mechanism does not declare are
// dropped with one warning (a skeletal mechanism lacks them by design). A
// file that cannot be read is a file-layer failure.
bool load_project(const std::string& path, const std::vector<std::string>& mechanism, LoadedProject& lp,
                  Diagnostics& ds);

// What `check PROJECT` says beyond loading the project, as `check MECH` says
// it of a mechanism: the equations' warnings, and every rate constant at each
// case's start (its conditions, RO2 from its initial values) that is
// negative or not finite, as an error naming the reaction and the case.
void check_loaded(const LoadedProject& lp, Diagnostics& ds);

// An ensemble's held-out members taken out of the cases, here and on the
// ranks of a cluster job: what the datasets are sampled from.
void keep_training_members(LoadedProject& lp);

// load_project with every finding on standard error.
bool load_reporting(const std::string& path, const std::vector<std::string>& mechanism, LoadedProject& lp);

// What run.json records of a command on the project: its command line and
// the inputs it read.
RunRecord run_record(const std::vector<std::string>& command_line, const std::string& project, const LoadedProject& lp);
// What run.json records of a case's result.
CaseOutcome outcome_of(const std::string& case_name, const box::CaseResult& r);
// "tamvoro: case C failed at t = T s: MESSAGE" on standard error, with
// `whose` ("skeletal mechanism, ") before "case" when given.
void report_failure(const std::string& case_name, const box::CaseResult& r, const std::string& whose = "");
// One warning per interval the integrator failed on and ran again at tighter
// tolerances: where it failed, the interval, the last retry's tolerances and
// whether it got through ("tamvoro: warning: " before each when printed).
std::vector<std::string> retry_warnings(const std::string& case_name, const box::CaseResult& r,
                                        const std::string& whose = "");
// retry_warnings on standard error, then report_failure when the case failed.
void report_case(const std::string& case_name, const box::CaseResult& r, const std::string& whose = "");

// The box model's setup of a case: values in molecule cm-3, held species.
box::CaseSetup case_setup(const LoadedProject& lp, const project::CaseSpec& c);
// Case c of lp simulated here, on the calling thread.
box::CaseResult simulate_one(const LoadedProject& lp, std::size_t c);

// The parts of a result the command reads; from another rank only these
// come back, the rest is left empty. The rate constants at the outputs are
// three quarters of a state and no command writes them; the states at the
// sample times (with their rate constants) are what sample, reduce and
// tune's datasets are made of; reduce reads nothing else.
// A job of a mechanism rank 0 has not read (one of tune's candidates) may
// ask for the concentrations of a few species only: those its errors are
// taken of. A candidate's result is then a few kilobytes instead of a
// quarter of a megabyte.
struct ResultParts {
    bool output_rates = false;
    bool samples = true;
    bool outputs = true;
    // When not empty: the outputs hold only these species' concentrations
    // (those the mechanism has, in this order: the reply's species list
    // names them) and no J values.
    std::vector<std::string> output_species = {};
};

// Every case simulated, `threads` at once here (and on the other ranks'
// threads of an MPI job); `done` is
// called in case order, on the calling thread, with each result. from: the
// cases before it are left out. parts: those the command reads, the others
// left out of the results from other ranks. prepare: as simulate_everywhere
// takes it.
void simulate_cases(const LoadedProject& lp, int threads,
                    const std::function<void(std::size_t, box::CaseResult&&)>& done, std::size_t from,
                    const ResultParts& parts, const std::function<void(std::size_t, box::CaseResult&)>& prepare = {});

// The targets and validation species that fall below 1 % of their starting
// value before the case's first sample time, as warnings for standard error
// (the first output time where each is below, naming species and case):
// the datasets then see little of their chemistry.
std::vector<std::string> early_loss_warnings(const LoadedProject& lp, std::size_t case_index, const box::CaseResult& r);

// <case>.csv: time_s and every species in declaration order, in the case's
// units; <case>_environment.csv: the environment and the J values used.
std::string concentrations_csv(const LoadedProject& lp, const project::CaseSpec& c, const box::CaseResult& r);
std::string environment_csv(const LoadedProject& lp, const box::CaseResult& r);

} // namespace tv::workflow
