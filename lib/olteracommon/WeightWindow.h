#pragma once
// Weight windows over the bins 0 .. size-1: a window of a (fractional) centre and width in bins, for gating
// in the time domain.
//
// With t = (i - centre) / width, a bin's position across the window (the window spans |t| < 1/2):
//   type 0 (rectangle):  w = 1 for |t| < 1/2, else 0.
//   type 3 (Kaiser):     flatTop true:  w = 1 for |t| <= 1/4 (the middle half);
//                                       w = I0(beta * sqrt(1 - u^2)) / I0(beta), u = 4|t| - 1, for 1/4 < |t| < 1/2
//                                       (the edges fall as the halves of a Kaiser bell of shape beta);
//                        flatTop false: w = I0(beta * sqrt(1 - (2t)^2)) / I0(beta) for |t| < 1/2 (the bare bell,
//                                       1 only at the centre);
//                        w = 0 for |t| >= 1/2 in both.
// I0 is the modified Bessel function of the first kind, order 0. beta = 0 gives the rectangle.
#include <vector>

namespace Fourier {

class CWeightWindow {
public:
    enum EType { wtRectangle = 0, wtKaiser = 3 };
    // Largest beta whose I0 stays far from overflow.
    static constexpr double kMaxBeta = 700.0;

    // False (and the window stays as it was) for an unknown type, a size below 1, a width not greater
    // than 0, or a centre, width or beta that is not finite, or beta outside [0, kMaxBeta].
    bool Prepare(int type, int size, double beta, double centre, double width, bool flatTop);
    // The weight of bin i; 0 outside 0 .. size-1 or before a successful Prepare.
    double Window(int i) const;
    int Size() const { return m_size; }

    // I0(x) by its power series (converges for every x; relative error near 1e-16).
    static double BesselI0(double x);

private:
    int m_type = -1;
    int m_size = 0;
    double m_beta = 0, m_centre = 0, m_width = 1;
    bool m_flatTop = true;
    double m_norm = 1;  // 1 / I0(beta)
};

}  // namespace Fourier
