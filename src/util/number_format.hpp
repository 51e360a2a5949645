#pragma once
#include <string>

namespace tv {

// The 12-column general format with 5 significant digits: fixed notation in
// the first eight columns plus four blanks for magnitudes (rounded to five
// digits) from 0.1 up to 100000, zero as 0.0000; otherwise 0.ddddd with an
// exponent, E+dd, or for a three-digit exponent the sign and digits alone.
void put_g12_5(std::string& b, double v);
std::string g12_5(double v);

} // namespace tv

namespace tv {

// The shortest text that reads back as exactly v ("0.001", "1e-20",
// "40"), for the numbers of CSV files and generated inputs.
std::string shortest(double v);

// A figure for people: three significant digits (0.000422, 0.0047, 1.5,
// 21600, 1.2e-15), for summaries and headers; files of numbers keep
// shortest().
std::string rounded(double v);

} // namespace tv
