// Double-precision arithmetic whatever the x87 precision control is.
//
// The x87 control word belongs to the simulator's process, which may have
// switched it to single precision (for 3D drawing) or to extended
// precision. A callback whose result must be the double-precision result
// (arithmetic, or a number formatted by the C runtime, which also runs on
// the x87) switches to 53-bit precision, round-to-nearest, exceptions
// masked, for the duration of the work, and puts the simulator's control
// word back before it returns. Comparisons alone need none of this: loads
// and compares of doubles are exact at any precision setting.

#ifndef X87_PRECISION_H
#define X87_PRECISION_H

#include <stdint.h>

class DoublePrecisionScope {
 public:
  // `value` is the input of the work; it passes through memory at the
  // switch, so no arithmetic on it can be scheduled before the switch.
  // Loading a control word is slow next to the work it guards, so the
  // switch, and the switch back, happen only when the simulator's control
  // word is not already the one needed.
  explicit DoublePrecisionScope(double& value) {
    __asm__ volatile("fnstcw %0" : "=m"(saved_) : : "memory");
    switched_ = saved_ != kDoubleRoundNearestMasked;
    if (switched_) {
      __asm__ volatile("fldcw %1" : "+m"(value) : "m"(kDoubleRoundNearestMasked) : "memory");
    } else {
      __asm__ volatile("" : "+m"(value) : : "memory");
    }
  }

  // Restores the simulator's control word once `result` is in memory, so
  // the work producing it completes at double precision.
  void restore(double& result) {
    if (switched_) {
      __asm__ volatile("fldcw %1" : "+m"(result) : "m"(saved_) : "memory");
    } else {
      __asm__ volatile("" : "+m"(result) : : "memory");
    }
  }

 private:
  static constexpr uint16_t kDoubleRoundNearestMasked = 0x027F;
  uint16_t saved_;
  bool switched_;
};

#endif  // X87_PRECISION_H
