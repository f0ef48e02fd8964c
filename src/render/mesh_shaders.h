#pragma once

// GLSL 1.20 sources of the mesh overlay program. The render thread compiles and
// links them in its hidden context; only built-ins cross the stages, so the link
// needs no attribute or output bindings.
//
// Uniforms: texWebcam (the frame so far), texMesh (mesh lines in RGB on black,
// subject mask in A), meshAlpha (opacity 0..1), isFullMode (> 0.5: paint the
// lines over the subject; otherwise add them everywhere).

namespace lumivane::render {

inline constexpr char MESH_VERTEX_SHADER[] = R"glsl(#version 120
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)glsl";

inline constexpr char MESH_FRAGMENT_SHADER[] = R"glsl(#version 120
uniform sampler2D texWebcam;
uniform sampler2D texMesh;
uniform float meshAlpha;
uniform float isFullMode;

void main() {
    vec2 uv = gl_TexCoord[0].st;
    vec4 camColor = texture2D(texWebcam, uv);
    vec4 meshData = texture2D(texMesh, uv);
    // Lines of any colour count once their brightest component reaches 0.1.
    float isLine = step(0.1, max(meshData.r, max(meshData.g, meshData.b)));
    float isSubject = step(0.5, meshData.a);
    if (isFullMode > 0.5) {
        float weight = meshAlpha * isLine * isSubject;
        gl_FragColor = camColor * (1.0 - weight) + vec4(meshData.rgb, 1.0) * weight;
    } else {
        gl_FragColor = min(camColor + vec4(meshData.rgb, 0.0) * (meshAlpha * isLine), vec4(1.0));
    }
}
)glsl";

} // namespace lumivane::render
