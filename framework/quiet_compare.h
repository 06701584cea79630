// Comparisons of doubles that never raise an x87 exception.
//
// A value the simulator stores may be a NaN, which compares unordered. An
// ordinary `<` or `>` on the x87 (fcom) raises the invalid-operation
// exception on a NaN, which traps if the simulator's process has unmasked
// it; these quiet forms (fucom) give the same answers and raise nothing.
// They compare the full doubles, whatever the precision control.

#ifndef QUIET_COMPARE_H
#define QUIET_COMPARE_H

// a > b; false when either is a NaN.
inline bool Above(double a, double b) { return __builtin_isgreater(a, b); }

// a >= b; false when either is a NaN.
inline bool AtLeast(double a, double b) { return __builtin_isgreaterequal(a, b); }

#endif  // QUIET_COMPARE_H
