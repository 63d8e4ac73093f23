#include "Tarveldrive/Model/Tutorial/CatPoses.h"

namespace tarvel::app {

std::optional<CatPose> catPoseNamed(std::string_view clip) {
    if (clip == "idle") return CatPose::idle;
    if (clip == "point") return CatPose::point;
    if (clip == "meow") return CatPose::meow;
    if (clip == "ask") return CatPose::ask;
    if (clip == "delighted") return CatPose::delighted;
    return std::nullopt;
}

double catClipSeconds(CatPose pose) {
    switch (pose) {
        case CatPose::idle: return 2.4;
        case CatPose::point: return 1.6;
        case CatPose::meow: return 1.2;
        case CatPose::ask: return 1.6;
        case CatPose::delighted: return 1.4;
    }
    return 2.4;
}

}  // namespace tarvel::app
