#pragma once

#include "gpu/NBCMEUniforms.hpp"
#include "space/CMETable.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace space {

/// The model of a CME's shell: the frames its directions are given in, one shell's record at an instant,
/// the scattering kernel, the profile bake parameters and the outlines of the fronts. Static and pure.
class CMEShellModel {
public:
    /// The frame in which a view's vectors are given: the table's ecliptic J2000, or the Sun's rotating
    /// Carrington frame.
    enum class Frame { eclipticJ2000, carrington };

    /// A shell record with its apex height in solar radii.
    struct UniformShell {
        gpu::NBCMEShell shell;
        double apexRsun = 0;
    };

    /// A front's outline: points in metres from the Sun's centre, one alpha each.
    struct Outline {
        std::vector<glm::dvec3> points;
        std::vector<double> alphas;
    };

    /// The rotation from ecliptic J2000 to the ICRF (about x by the obliquity).
    static glm::dmat3 eclToICRF();
    /// The rotation from the ICRF to the Sun's Carrington frame at a date (seconds since 1970).
    static glm::dmat3 icrfToCarrington(double date);
    /// The rotation from the table's ecliptic to a view's frame at a date.
    static glm::dmat3 frameMatrix(Frame frame, double date);

    /// Fills one shell from the table's CME `index` at its apex (metres, m/s) `seconds` after the table's
    /// epoch, in the frame of `M`; false when the CME is not to be drawn.
    static bool fill(gpu::NBCMEShell& shell, const CMETable& table, std::size_t index, double apexM, double speed,
                     double seconds, const glm::dmat3& M, bool enhanced, bool profilesBaked);
    /// The scattering kernel table: 1024 pairs over 1 to 8192 solar radii, for a grading key and inner
    /// grading ramp.
    static std::vector<float> kernelTable(double k, double reference, double floor, double u,
                                          std::pair<double, double> inner);
    /// The profile bake parameters of the table's first four CMEs (8 float4).
    static std::array<glm::vec4, 8> bakeParameters(const CMETable& table);
    static std::vector<Outline> frontOutlines(const std::vector<UniformShell>& shells, double sunRadiusM,
                                              glm::dvec3 planeNormal, std::pair<double, double> fadeInRsun,
                                              double stepDeg);
};

} // namespace space
