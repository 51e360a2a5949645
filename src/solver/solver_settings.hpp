#pragma once
// The integrator's settings of a case: written once here, with their
// defaults, and carried as one value from the project file to the box model
// (and in the jobs sent to other ranks).
namespace tv::solver {

struct Settings {
    double rtol = 8e-6;      // relative
    double atol = 1.0;       // molecule cm-3
    long max_steps = 100000; // per call of the integrator (to the next output, sample or restart); more is a failure
    // An interval the integrator fails on is run again at tolerances ten
    // times tighter, up to this many times.
    int retries = 3;
};

// Both tolerances `factor` times tighter: the check of a result that may be
// within a limit only by the solver's own error.
inline Settings tighter(const Settings& s, double factor)
{
    Settings t = s;
    t.rtol /= factor;
    t.atol /= factor;
    return t;
}

} // namespace tv::solver
