// The sine, cosine and arc cosine of the replay path, the same bits on every
// client: built only from IEEE additions, subtractions, multiplications,
// divisions and square roots in double precision (round to nearest), with an
// exact argument reduction, so no math library, compiler or processor can
// change a result.
//
// Results are the correctly rounded values (checked against a more precise
// reference in the tests), with one deliberate exception: an angle within
// |x|·2^-49 of a non-zero multiple of pi/2 is taken as that axis angle, so
// sin and cos of pi/2, pi, 3pi/2 as the engine computes them are exactly 0 and
// ±1 and a quarter turn of a tip is the same square as no turn.
//
// The argument reduction is exact for |x| < 2^23·pi/2 (about 1.3e7, far beyond
// any angle a stroke accumulates); a larger finite argument is first taken
// exactly modulo the double nearest 2 pi: still the same on every client, no
// longer the true sine. Infinities and NaN give NaN; acos outside [-1, 1]
// gives NaN.
#pragma once

namespace zk {

double replay_sin(double x);
double replay_cos(double x);
void replay_sincos(double x, double& s, double& c);
double replay_acos(double x);
// The angle of (x, y) in [-pi, pi] through replay_acos: within a few units of
// the last place of atan2, for input processing (pen tilt), not for replay.
double replay_atan2(double y, double x);

} // namespace zk
