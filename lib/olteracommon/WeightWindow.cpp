/*
 * Computes rectangle and Kaiser window weights per bin: Prepare checks and stores the shape and
 * caches 1/I0(beta), then Window evaluates each bin from that cached state, using BesselI0 for the
 * bell.
 */
#include "WeightWindow.h"

#include <cmath>

namespace Fourier {

double CWeightWindow::BesselI0(double x)
{
    // sum over k of ((x/2)^k / k!)^2; each term from the last.
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 1000; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        // Stops once a term no longer changes the double sum.
        if (term < sum * 1e-17) break;
    }
    return sum;
}

bool CWeightWindow::Prepare(int type, int size, double beta, double centre, double width, bool flatTop)
{
    if (type != wtRectangle && type != wtKaiser) return false;
    if (size < 1 || !std::isfinite(centre) || !std::isfinite(width) || !(width > 0)) return false;
    if (!std::isfinite(beta) || beta < 0 || beta > kMaxBeta) return false;
    m_type = type;
    m_size = size;
    m_beta = beta;
    m_centre = centre;
    m_width = width;
    m_flatTop = flatTop;
    // Cached so each Window call needs only one I0 evaluation.
    m_norm = 1.0 / BesselI0(beta);
    return true;
}

double CWeightWindow::Window(int i) const
{
    if (i < 0 || i >= m_size || m_type < 0) return 0.0;
    const double t = std::fabs((i - m_centre) / m_width);
    // Written negated so that a NaN t also gives 0.
    if (!(t < 0.5)) return 0.0;
    if (m_type == wtRectangle) return 1.0;
    double u;
    if (m_flatTop) {
        if (t <= 0.25) return 1.0;
        // Maps t from 1/4..1/2 onto u from 0..1; t = 0.375 gives u = 0.5.
        u = 4.0 * t - 1.0;
    } else {
        u = 2.0 * t;
    }
    return BesselI0(m_beta * std::sqrt(1.0 - u * u)) * m_norm;
}

}  // namespace Fourier
