/*
 * Serialises the photo results as compact JSON by appending to one string that is passed down by
 * reference. The document function wraps the array, the array function separates the results, and
 * each result hands its nested parts to the helpers for crop, diagnostics and candidates. A helper
 * writes its own opening and closing brackets, so its caller supplies just the key and the colon.
 * Member order is fixed by the order of the statements. Absent optional members are left out,
 * except expectedRatio, which becomes null.
 */
#include "results_writer.hpp"

#include "json_writer.hpp"

#include <cstddef>

namespace kestrine {

namespace {

// Keys are fixed ASCII words, so they are appended as literal text together
// with their separators; only values go through the escaping primitives.

void write_string_array(std::string& out, const std::vector<std::string>& texts) {
    // The comma goes before each element but the first, so none can trail: an empty list gives []
    // and two texts give ["left","top"].
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        json_write_string(out, texts[i]);
    }
    out += ']';
}

// The values go out as stored, with no rounding or range check at this point. Each key after the
// first carries its own leading comma, so a member added in front of left has to take over the
// opening brace.
void write_crop(std::string& out, const NormalizedCrop& crop) {
    out += "{\"left\":";
    json_write_real(out, crop.left);
    out += ",\"top\":";
    json_write_real(out, crop.top);
    out += ",\"right\":";
    json_write_real(out, crop.right);
    out += ",\"bottom\":";
    json_write_real(out, crop.bottom);
    out += ",\"angleDegrees\":";
    json_write_real(out, crop.angleDegrees);
    out += '}';
}

// No score is optional: all ten are written even when they are zero, so the object has the same
// members for each photo.
void write_scores(std::string& out, const ResultScores& s) {
    out += "{\"edge\":";
    json_write_real(out, s.edge);
    out += ",\"aspect\":";
    json_write_real(out, s.aspect);
    out += ",\"area\":";
    json_write_real(out, s.area);
    out += ",\"center\":";
    json_write_real(out, s.center);
    out += ",\"symmetry\":";
    json_write_real(out, s.symmetry);
    out += ",\"texture\":";
    json_write_real(out, s.texture);
    out += ",\"insideOutsideContrast\":";
    json_write_real(out, s.insideOutsideContrast);
    out += ",\"edgeSupport\":";
    json_write_real(out, s.edgeSupport);
    out += ",\"edgeContinuity\":";
    json_write_real(out, s.edgeContinuity);
    out += ",\"stability\":";
    json_write_real(out, s.stability);
    out += '}';
}

// Pixel counts go through the integer writer and fractions through the real one. The literal that
// closes one nested object also opens the next, so moving a single statement would unbalance the
// braces.
void write_mask_cleanup(std::string& out, const MaskCleanup& m) {
    out += "{\"maskSafety\":";
    json_write_string(out, m.maskSafety);
    out += ",\"edges\":";
    write_string_array(out, m.edges);
    out += ",\"extraPixels\":{\"left\":";
    json_write_u64(out, m.extraPixels.left);
    out += ",\"top\":";
    json_write_u64(out, m.extraPixels.top);
    out += ",\"right\":";
    json_write_u64(out, m.extraPixels.right);
    out += ",\"bottom\":";
    json_write_u64(out, m.extraPixels.bottom);
    out += "},\"extraNormalized\":{\"left\":";
    json_write_real(out, m.extraNormalized.left);
    out += ",\"top\":";
    json_write_real(out, m.extraNormalized.top);
    out += ",\"right\":";
    json_write_real(out, m.extraNormalized.right);
    out += ",\"bottom\":";
    json_write_real(out, m.extraNormalized.bottom);
    out += "},\"maxExtraPixels\":{\"x\":";
    json_write_u64(out, m.maxExtraPixels.x);
    out += ",\"y\":";
    json_write_u64(out, m.maxExtraPixels.y);
    // The first brace closes maxExtraPixels, the second the whole cleanup object.
    out += "}}";
}

// The enabled flag is just another value here: when it is false, the members after it are still
// written.
void write_aspect_repair(std::string& out, const AspectRepair& a) {
    out += "{\"enabled\":";
    json_write_bool(out, a.enabled);
    out += ",\"format\":";
    json_write_string(out, a.format);
    // Callers read this member even when the repair had no ratio to aim for,
    // so it is written as null rather than left out.
    out += ",\"expectedRatio\":";
    if (a.expectedRatio) {
        json_write_real(out, *a.expectedRatio);
    } else {
        out += "null";
    }
    out += ",\"beforeRatio\":";
    json_write_real(out, a.beforeRatio);
    out += ",\"afterRatio\":";
    json_write_real(out, a.afterRatio);
    out += ",\"repairedEdges\":";
    write_string_array(out, a.repairedEdges);
    out += ",\"strategy\":";
    json_write_string(out, a.strategy);
    out += ",\"reason\":";
    json_write_string(out, a.reason);
    out += '}';
}

// The members up to scores are unconditional, so each optional part after them can start with a
// comma without checking what came before.
void write_diagnostics(std::string& out, const ResultDiagnostics& d) {
    out += "{\"engineVersion\":";
    json_write_string(out, d.engineVersion);
    out += ",\"format\":";
    json_write_string(out, d.format);
    out += ",\"target\":";
    json_write_string(out, d.target);
    out += ",\"maskSafety\":";
    json_write_string(out, d.maskSafety);
    out += ",\"candidateCount\":";
    json_write_u64(out, d.candidateCount);
    out += ",\"evaluatedAngleCount\":";
    json_write_u64(out, d.evaluatedAngleCount);
    out += ",\"scores\":";
    write_scores(out, d.scores);
    if (d.maskCleanup) {
        out += ",\"maskCleanup\":";
        write_mask_cleanup(out, *d.maskCleanup);
    }
    if (d.aspectRepair) {
        out += ",\"aspectRepair\":";
        write_aspect_repair(out, *d.aspectRepair);
    }
    // stabilize_roll fills this part for the crops it measures against the median setup; it
    // returns before doing so when fewer than five crops take part.
    if (d.roll) {
        out += ",\"roll\":{\"distanceFromMedian\":";
        json_write_real(out, d.roll->distanceFromMedian);
        out += '}';
    }
    out += '}';
}

// Unlike the confidence of a result, that of a candidate is not optional and is written each time.
void write_candidate(std::string& out, const CandidateBox& c) {
    out += "{\"left\":";
    json_write_real(out, c.left);
    out += ",\"top\":";
    json_write_real(out, c.top);
    out += ",\"right\":";
    json_write_real(out, c.right);
    out += ",\"bottom\":";
    json_write_real(out, c.bottom);
    out += ",\"angleDegrees\":";
    json_write_real(out, c.angleDegrees);
    out += ",\"confidence\":";
    json_write_real(out, c.confidence);
    out += '}';
}

// Only the presence of a member decides whether it is written, not the status. A crop withdrawn by
// stabilize_roll is missing here because it was reset there. Since id and status always come
// first, each optional member can begin with a comma.
void write_result(std::string& out, const PhotoResult& r) {
    out += "{\"id\":";
    json_write_string(out, r.id);
    out += ",\"status\":";
    json_write_string(out, r.status);
    if (r.confidence) {
        out += ",\"confidence\":";
        json_write_real(out, *r.confidence);
    }
    if (r.crop) {
        out += ",\"crop\":";
        write_crop(out, *r.crop);
    }
    if (r.reason) {
        out += ",\"reason\":";
        json_write_string(out, *r.reason);
    }
    if (r.reasonCode) {
        out += ",\"reasonCode\":";
        json_write_string(out, *r.reasonCode);
    }
    if (r.diagnostics) {
        out += ",\"diagnostics\":";
        write_diagnostics(out, *r.diagnostics);
    }
    // An absent list and an empty one stay distinguishable: the first omits the key, the second
    // gives "candidates":[].
    if (r.candidates) {
        out += ",\"candidates\":[";
        for (std::size_t i = 0; i < r.candidates->size(); ++i) {
            if (i > 0) out += ',';
            write_candidate(out, (*r.candidates)[i]);
        }
        out += ']';
    }
    out += '}';
}

}  // namespace

void write_results_array(std::string& out, const std::vector<PhotoResult>& results) {
    out += '[';
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += ',';
        write_result(out, results[i]);
    }
    out += ']';
}

// An empty result list still gives a complete document, {"version":1,"results":[]}.
std::string results_document(const std::vector<PhotoResult>& results) {
    std::string out = "{\"version\":1,\"results\":";
    write_results_array(out, results);
    out += '}';
    return out;
}

}  // namespace kestrine
