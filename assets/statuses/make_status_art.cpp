// Draws the status pictures of the program: each motif is an SVG of our own on a 32 x 32 grid,
// written out and rendered to 16 px and 32 px PNGs.
//
//   make_status_art <out dir>
//     <out>/svg/<folder>/<name>.svg
//     <out>/assets/statuses/<folder>/<name>.png     16 x 16
//     <out>/assets/statuses/<folder>/<name>@2x.png  32 x 32

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// One picture on its way from motifs() to main: folder and name decide where the files go, and
// body is wrapped by svg() before it is saved and rendered. The pair of folder and name has to be
// unique in the list, because both output paths are built from it and a repeated pair would
// overwrite the earlier picture.
struct Motif {
    // Folder and name are plain pointers that own nothing. They stay valid after motifs() returns
    // because the entries are given string literals; text built at run time would have to outlive
    // the list.
    const char *folder;
    const char *name;
    // Bare elements without an svg root. Later elements paint over earlier ones, so backgrounds
    // come first and details last.
    QString body; // SVG elements inside the 32 x 32 view box
};

// Shared strokes and fills.
const char *const kInk = "#2f3a33";

// Wraps the body in a root element that gives the drawing its size and coordinate system. The body
// is inserted as it stands, with no escaping, so it must already be well-formed XML with its tags
// closed and its attributes quoted.
QString svg(const QString &body)
{
    // The view box fixes the 32-unit grid that the coordinates of the motifs refer to. The PNG
    // size does not come from here: render() maps this box onto whatever target size it is given.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                          "viewBox=\"0 0 32 32\">\n") +
        body + QStringLiteral("\n</svg>\n");
}

// Returns attributes, not an element, to be spliced into an open tag just before its "/>". XML
// allows an attribute once per element, so a shape that uses this text must not set its own
// stroke, stroke-width, line join or line cap. Shapes that need another width spell out the stroke
// with kInk instead.
QString ink()
{
    // There is no fill here, and SVG fills shapes with black by default. A curved or bent line
    // drawn with these attributes therefore needs its own fill="none"; a single straight segment
    // encloses no area and can go without. The width of 1.6 units becomes 0.8 px in the 16 px
    // picture and 1.6 px in the 32 px one.
    return QStringLiteral("stroke=\"%1\" stroke-width=\"1.6\" stroke-linejoin=\"round\" "
                          "stroke-linecap=\"round\"")
        .arg(QLatin1String(kInk));
}

// A glossy status orb in two tones, with a soft highlight at its top.
QString orb(const char *top, const char *bottom, const QString &glyph = {})
{
    // The counter lives as long as the program and is not reset, so the ids depend on the order of
    // the calls. The first orb, status_online, gets g1 and status_free gets g2. Putting a new orb
    // between them would renumber the later ones and change the text of their SVG files, though
    // not how they look.
    static int n = 0;
    // The increment comes before use, so numbering starts at 1. The letter in front is needed
    // because an XML id may not begin with a digit.
    const QString id = QStringLiteral("g%1").arg(++n);
    // The id fills both places marked %1, the gradient's definition and the circle's url(#...)
    // reference, so the two cannot drift apart. All four values are substituted in one arg() call.
    // The glyph is appended after that, so a percent sign in it would not be taken for a
    // placeholder, and it is painted over the highlight. With half the stroke added, the disc
    // reaches 13.8 units from the centre and leaves a margin of 2.2 units on each side.
    return QStringLiteral(
               "<defs><linearGradient id=\"%1\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
               "<stop offset=\"0\" stop-color=\"%2\"/><stop offset=\"1\" stop-color=\"%3\"/>"
               "</linearGradient></defs>"
               "<circle cx=\"16\" cy=\"16\" r=\"13\" fill=\"url(#%1)\" stroke=\"%4\" "
               "stroke-width=\"1.6\"/>"
               "<ellipse cx=\"16\" cy=\"10\" rx=\"8\" ry=\"4.2\" fill=\"#ffffff\" "
               "fill-opacity=\"0.35\"/>")
               .arg(id, QLatin1String(top), QLatin1String(bottom), QLatin1String(kInk)) +
        glyph;
}

// A round face with the given features.
QString face(const char *fill, const QString &features)
{
    // The disc has the same centre and radius as an orb but a flat fill, with its outline taken
    // from ink(). The features follow the circle in the text, so they are painted on top of it;
    // placed before it they would be hidden.
    return QStringLiteral("<circle cx=\"16\" cy=\"16\" r=\"13\" fill=\"%1\" %2/>")
               .arg(QLatin1String(fill), ink()) +
        features;
}

const QString W = QStringLiteral("#ffffff");

// Builds the whole list afresh on each call, with coordinates running right and down from the top
// left corner. Adding a picture takes one more entry here; main needs no change. In paths, capital
// letters give absolute positions and small letters give steps from the current point, so moving a
// figure usually means changing only its starting M.
QList<Motif> motifs()
{
    // Built once and spliced into the shapes below that carry the common outline. The rule of
    // ink() holds wherever it appears: the same tag must not set a stroke attribute again.
    const QString k = ink();
    // Entries are written out in the order they are appended. The order has no effect on file
    // names, but it does decide the gradient ids that orb() hands out.
    QList<Motif> m;
    // --- Standard statuses --------------------------------------------------------------------
    m.append({"standard", "status_online", orb("#7ee35a", "#1f9a2a")});
    // A speech bubble traced clockwise from (9.5, 12.5). Along the bottom edge the line runs left
    // to x = 15.5, goes down to the tip at (11.5, 25), climbs straight back to y = 21.5 and then
    // carries on left, which makes the tail part of one closed outline.
    m.append({"standard", "status_free",
              orb("#7ee35a", "#1f9a2a",
                  "<path d=\"M9.5 12.5 h13 a2 2 0 0 1 2 2 v5 a2 2 0 0 1 -2 2 h-7 l-4 3.5 v-3.5 "
                  "h-2 a2 2 0 0 1 -2 -2 v-5 a2 2 0 0 1 2 -2 z\" fill=\"#ffffff\"/>")});
    // A clock face centred at (16, 17), one unit below the orb's centre. The hands are one open
    // path from (16, 12.5) down to the centre and on to (19, 19), so the bend lies exactly at the
    // middle; moving the face means moving the path with it.
    m.append({"standard", "status_away",
              orb("#ffe066", "#e0a400",
                  "<circle cx=\"16\" cy=\"17\" r=\"7.5\" fill=\"#ffffff\"/>"
                  "<path d=\"M16 12.5 v4.5 l3 2\" fill=\"none\" stroke=\"#8a6200\" "
                  "stroke-width=\"1.8\" stroke-linecap=\"round\"/>")});
    // The bar spans x from 8.5 to 23.5, which centres it on 16. A change of width needs half that
    // change taken from x to keep it centred.
    m.append({"standard", "status_dnd",
              orb("#ff7a7a", "#c41a1a",
                  "<rect x=\"8.5\" y=\"14.5\" width=\"15\" height=\"4\" rx=\"1.6\" "
                  "fill=\"#ffffff\"/>")});
    // Two separate strokes in one path, crossing at (16, 17). No fill setting is needed, since
    // each stroke is a lone straight segment.
    m.append({"standard", "status_na",
              orb("#ffc27a", "#d96a00",
                  "<path d=\"M11.5 12.5 l9 9 M20.5 12.5 l-9 9\" stroke=\"#ffffff\" "
                  "stroke-width=\"3\" stroke-linecap=\"round\"/>")});
    // The outline passes through (16, 16.5) twice, once going down and once coming back up, so a
    // single closed path forms two triangles that touch at the waist.
    m.append({"standard", "status_occupied",
              orb("#ff8a6a", "#b3261e",
                  "<path d=\"M11.5 10.5 h9 l-4.5 6 l4.5 6 h-9 l4.5 -6 z\" fill=\"#ffffff\"/>")});
    // The plate reaches from x = 9.5 to 22.5, which leaves the cutlery at x = 7 and x = 25 clear
    // of it on both sides. The inner ring repeats the orb's lower green, so a new orb colour has
    // to be changed in both places.
    m.append({"standard", "status_lunch",
              orb("#7ee35a", "#1f9a2a",
                  "<circle cx=\"16\" cy=\"17\" r=\"6.5\" fill=\"#ffffff\"/>"
                  "<circle cx=\"16\" cy=\"17\" r=\"3.6\" fill=\"none\" stroke=\"#1f9a2a\" "
                  "stroke-width=\"1.2\"/>"
                  "<path d=\"M7 11 v6 M7 17 v6 M25 11 c-2 2 -2 5 0 6 v6\" fill=\"none\" "
                  "stroke=\"#ffffff\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>")});
    // The handle is an open path that starts and ends on the top edge of the case at y = 13, so
    // its feet join the white body without a gap. The green line at y = 17 is drawn after the
    // body, or it would be covered.
    m.append(
        {"standard", "status_work",
         orb("#7ee35a", "#1f9a2a",
             "<rect x=\"8.5\" y=\"13\" width=\"15\" height=\"10\" rx=\"1.5\" fill=\"#ffffff\"/>"
             "<path d=\"M13 13 v-2 h6 v2\" fill=\"none\" stroke=\"#ffffff\" "
             "stroke-width=\"1.6\"/>"
             "<path d=\"M8.5 17 h15\" stroke=\"#1f9a2a\" stroke-width=\"1.2\"/>")});
    // The roof and walls are one outline, symmetric about x = 16. The walls end at 15.5 + 7.5 =
    // 23, and the door ends there too, at 18 + 5; changing the wall height means moving the door
    // as well.
    m.append({"standard", "status_home",
              orb("#7ee35a", "#1f9a2a",
                  "<path d=\"M16 8.5 l8 7 h-2.2 v7.5 h-11.6 v-7.5 h-2.2 z\" fill=\"#ffffff\"/>"
                  "<rect x=\"14.2\" y=\"18\" width=\"3.6\" height=\"5\" fill=\"#1f9a2a\"/>")});
    // The mouth is a quadratic curve whose control point lies 3.5 units below its ends. As y grows
    // downwards, this bends it into a smile, with its lowest point at 21 + 3.5 / 2 = 22.75.
    m.append({"standard", "status_evil",
              orb("#c58cff", "#6a1fb3",
                  "<path d=\"M7.5 9 l3 4.5 M24.5 9 l-3 4.5\" stroke=\"#ffffff\" "
                  "stroke-width=\"2.2\" stroke-linecap=\"round\"/>"
                  "<path d=\"M10.5 14.5 l4 1.8 M21.5 14.5 l-4 1.8\" stroke=\"#ffffff\" "
                  "stroke-width=\"2\" stroke-linecap=\"round\"/>"
                  "<path d=\"M11 21 q5 3.5 10 0\" fill=\"none\" stroke=\"#ffffff\" "
                  "stroke-width=\"2\" stroke-linecap=\"round\"/>")});
    // Here the control point has a negative offset, so the mouth arches upwards into a frown. Its
    // middle lies at 23 - 4.5 / 2 = 20.75, above the corners.
    m.append({"standard", "status_depression",
              orb("#8ec5ff", "#2a64c4",
                  "<circle cx=\"12\" cy=\"14\" r=\"1.8\" fill=\"#ffffff\"/>"
                  "<circle cx=\"20\" cy=\"14\" r=\"1.8\" fill=\"#ffffff\"/>"
                  "<path d=\"M11 23 q5 -4.5 10 0\" fill=\"none\" stroke=\"#ffffff\" "
                  "stroke-width=\"2\" stroke-linecap=\"round\"/>")});
    // The ring is only stroked, so the grey gradient shows through its middle. With a stroke of
    // 2.4 around a radius of 5, the white runs from 3.8 to 6.2 units from the centre.
    m.append({"standard", "status_offline",
              orb("#d5d9d6", "#8a918c",
                  "<circle cx=\"16\" cy=\"16\" r=\"5\" fill=\"none\" stroke=\"#ffffff\" "
                  "stroke-width=\"2.4\"/>")});
    // Appended directly because the helper x is declared only further down, although this entry
    // also goes to the xstatuses folder. The circumference is about 75.4 units and a dash with its
    // gap takes 7, so ten full periods fit and 5.4 units remain: the last gap is about 1.4 units
    // long instead of 3.
    m.append(
        {"xstatuses", "xstatus_unset",
         QStringLiteral("<circle cx=\"16\" cy=\"16\" r=\"12\" fill=\"none\" stroke=\"#8a918c\" "
                        "stroke-width=\"2\" stroke-dasharray=\"4 3\"/>")});

    // --- Extended statuses --------------------------------------------------------------------
    auto x = [&](const char *name, const QString &body) { m.append({"xstatuses", name, body}); };
    // Sleeping: a crescent moon with a small z.
    x("status_014",
      "<path d=\"M19 4.5 a11.5 11.5 0 1 0 8.5 19 a9 9 0 0 1 -8.5 -19 z\" fill=\"#ffd84a\" " + k +
          "/><path d=\"M20 9 h5 l-5 6 h5\" fill=\"none\" stroke=\"#3b5bdb\" stroke-width=\"1.8\" "
          "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>");
    // Business: a briefcase.
    x("status_015",
      "<path d=\"M12 9.5 v-2.5 a1.5 1.5 0 0 1 1.5 -1.5 h5 a1.5 1.5 0 0 1 1.5 1.5 v2.5\" "
      "fill=\"none\" " +
          k + "/><rect x=\"4\" y=\"9.5\" width=\"24\" height=\"17\" rx=\"2.5\" fill=\"#a86a3a\" " +
          k + "/><path d=\"M4 16 h24\" " + k +
          "/><rect x=\"14\" y=\"14\" width=\"4\" height=\"4\" rx=\"1\" fill=\"#ffd84a\" " + k +
          "/>");
    // Shopping: a bag with handles.
    x("status_016",
      "<path d=\"M6 11 h20 l-1.5 16 h-17 z\" fill=\"#ff8c3a\" " + k +
          "/><path d=\"M11.5 14 v-5 a4.5 4.5 0 0 1 9 0 v5\" fill=\"none\" " + k +
          "/><circle cx=\"11.5\" cy=\"14\" r=\"1.2\" fill=\"" + QLatin1String(kInk) +
          "\"/><circle cx=\"20.5\" cy=\"14\" r=\"1.2\" fill=\"" + QLatin1String(kInk) + "\"/>");
    // Typing: a keyboard.
    x("status_017",
      "<rect x=\"3\" y=\"9\" width=\"26\" height=\"15\" rx=\"2.5\" fill=\"#c9d3ce\" " + k +
          "/><g fill=\"#ffffff\" stroke=\"" + QLatin1String(kInk) +
          "\" stroke-width=\"0.8\">"
          "<rect x=\"6\" y=\"12\" width=\"3\" height=\"3\" rx=\"0.6\"/>"
          "<rect x=\"10.5\" y=\"12\" width=\"3\" height=\"3\" rx=\"0.6\"/>"
          "<rect x=\"15\" y=\"12\" width=\"3\" height=\"3\" rx=\"0.6\"/>"
          "<rect x=\"19.5\" y=\"12\" width=\"3\" height=\"3\" rx=\"0.6\"/>"
          "<rect x=\"24\" y=\"12\" width=\"2\" height=\"3\" rx=\"0.6\"/>"
          "<rect x=\"9\" y=\"18\" width=\"14\" height=\"3\" rx=\"0.6\"/></g>");
    // Question: a question mark on a blue disc.
    x("status_018",
      "<circle cx=\"16\" cy=\"16\" r=\"13\" fill=\"#3b8bdb\" " + k +
          "/><path d=\"M11.8 12.5 a4.3 4.3 0 1 1 6.2 3.8 c-1.4 0.7 -2 1.5 -2 3\" fill=\"none\" "
          "stroke=\"#ffffff\" stroke-width=\"3\" stroke-linecap=\"round\"/>"
          "<circle cx=\"16\" cy=\"23.5\" r=\"1.9\" fill=\"#ffffff\"/>");
    // Angry: a red face with lowered brows.
    x("status_019",
      face("#ff5a4a",
           "<path d=\"M8.5 10.5 l5.5 3 M23.5 10.5 l-5.5 3\" stroke=\"" + QLatin1String(kInk) +
               "\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
               "<circle cx=\"12\" cy=\"15.5\" r=\"1.7\" fill=\"" +
               QLatin1String(kInk) +
               "\"/><circle cx=\"20\" cy=\"15.5\" r=\"1.7\" "
               "fill=\"" +
               QLatin1String(kInk) + "\"/><path d=\"M11 23 q5 -3.5 10 0\" fill=\"none\" stroke=\"" +
               QLatin1String(kInk) + "\" stroke-width=\"2\" stroke-linecap=\"round\"/>"));
    // Hot dog: bun, sausage and a line of mustard.
    x("status_020",
      "<path d=\"M4 17 a12 6 0 0 0 24 0 z\" fill=\"#f0b45a\" " + k +
          "/><rect x=\"2.5\" y=\"12.5\" width=\"27\" height=\"6\" rx=\"3\" fill=\"#c8472d\" " + k +
          "/><path d=\"M6 15.5 l2.5 -1.5 l2.5 1.5 l2.5 -1.5 l2.5 1.5 l2.5 -1.5 l2.5 1.5 l2.5 "
          "-1.5 l2 1.5\" fill=\"none\" stroke=\"#ffd84a\" stroke-width=\"1.4\" "
          "stroke-linejoin=\"round\"/>"
          "<path d=\"M4 13.5 a12 5 0 0 1 24 0\" fill=\"#f6c87a\" " +
          k + "/>");
    // Movie: a clapperboard.
    x("status_021",
      "<rect x=\"4\" y=\"13\" width=\"24\" height=\"14\" rx=\"1.5\" fill=\"#3a4540\" " + k +
          "/><path d=\"M4 13 l22.5 -6 l1.2 4.4 l-22.5 6 z\" fill=\"#ffffff\" " + k +
          "/><path d=\"M9 11.7 l3 3.3 M14.5 10.2 l3 3.3 M20 8.8 l3 3.3\" stroke=\"" +
          QLatin1String(kInk) +
          "\" stroke-width=\"2\"/><path d=\"M7 18 h18 M7 22 h12\" stroke=\"#ffffff\" "
          "stroke-width=\"1.4\" stroke-linecap=\"round\"/>");
    // Sick: a pale green face with a thermometer.
    x("status_022",
      face("#b8e07a",
           "<path d=\"M10 14 h4 M18 14 h4\" stroke=\"" + QLatin1String(kInk) +
               "\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
               "<path d=\"M12 22 q2 -2 4 0 q2 2 4 0\" fill=\"none\" stroke=\"" +
               QLatin1String(kInk) +
               "\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>"
               "<path d=\"M21 24 l7 -7\" stroke=\"#ffffff\" stroke-width=\"3.4\" "
               "stroke-linecap=\"round\"/><path d=\"M21 24 l7 -7\" stroke=\"" +
               QLatin1String(kInk) +
               "\" stroke-width=\"1\" stroke-linecap=\"round\" fill=\"none\"/>"
               "<circle cx=\"21\" cy=\"24\" r=\"2\" fill=\"#ff4a4a\" " +
               k + "/>"));
    // Snacks: a cookie with chocolate chips.
    x("status_023",
      "<circle cx=\"16\" cy=\"16\" r=\"12.5\" fill=\"#e0a45a\" " + k +
          "/><g fill=\"#6a3a1a\"><circle cx=\"11\" cy=\"11\" r=\"1.8\"/><circle cx=\"19\" "
          "cy=\"10\" r=\"1.5\"/><circle cx=\"21\" cy=\"17\" r=\"1.9\"/><circle cx=\"13\" "
          "cy=\"18\" r=\"1.6\"/><circle cx=\"17\" cy=\"23\" r=\"1.5\"/><circle cx=\"9\" cy=\"22\" "
          "r=\"1.2\"/></g>");
    // ULVO: our mascot, a round lime sprout with two eyes and a leaf.
    x("status_024",
      "<path d=\"M16 8 c0 -3 2 -5 5 -5 c0 3 -2 5 -5 5 z\" fill=\"#5ab82a\" " + k +
          "/><path d=\"M16 8 v2\" " + k +
          "/><ellipse cx=\"16\" cy=\"19\" rx=\"12\" ry=\"10\" fill=\"#9be05a\" " + k +
          "/><circle cx=\"11.5\" cy=\"18\" r=\"2.6\" fill=\"#ffffff\" " + k +
          "/><circle cx=\"20.5\" cy=\"18\" r=\"2.6\" fill=\"#ffffff\" " + k +
          "/><circle cx=\"12\" cy=\"18.5\" r=\"1.1\" fill=\"" + QLatin1String(kInk) +
          "\"/><circle cx=\"21\" cy=\"18.5\" r=\"1.1\" fill=\"" + QLatin1String(kInk) +
          "\"/><path d=\"M13.5 24 q2.5 2 5 0\" fill=\"none\" " + k + "/>");
    // Rubber duck.
    x("status_025",
      "<path d=\"M5 18 c0 6 5 9 11 9 c7 0 11 -3 11 -8 c0 -3 -2 -4 -4 -3 c-2 1 -4 1 -5 -1 "
      "c3 -1 4 -4 3 -7 c-1 -3 -5 -4 -8 -2 c-3 2 -3 6 -1 8 c-3 1 -7 0 -7 4 z\" fill=\"#ffd82a\" " +
          k + "/><path d=\"M19.5 9.5 l5.5 1 l-5 2.5 z\" fill=\"#ff8a2a\" " + k +
          "/><circle cx=\"16\" cy=\"8.5\" r=\"1.2\" fill=\"" + QLatin1String(kInk) + "\"/>");
    // TV: a set with antennas.
    x("status_026",
      "<path d=\"M11 4 l5 5 l5 -5\" fill=\"none\" " + k +
          "/><rect x=\"3.5\" y=\"9\" width=\"25\" height=\"17\" rx=\"3\" fill=\"#6a5a4a\" " + k +
          "/><rect x=\"6.5\" y=\"12\" width=\"15\" height=\"11\" rx=\"1.5\" fill=\"#7ad0ff\" " + k +
          "/><circle cx=\"25\" cy=\"14.5\" r=\"1.4\" fill=\"#ffd84a\"/><circle cx=\"25\" "
          "cy=\"19.5\" r=\"1.4\" fill=\"#ffd84a\"/><path d=\"M8 27.5 h3 M21 27.5 h3\" " +
          k + "/>");
    // Silly: a winking face with its tongue out.
    x("status_027",
      face("#ffd84a",
           "<path d=\"M9.5 13.5 q2.5 -2.5 5 0\" fill=\"none\" stroke=\"" + QLatin1String(kInk) +
               "\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>"
               "<circle cx=\"20.5\" cy=\"13\" r=\"1.8\" fill=\"" +
               QLatin1String(kInk) +
               "\"/><path d=\"M9.5 19 q6.5 5 13 0\" "
               "fill=\"none\" stroke=\"" +
               QLatin1String(kInk) +
               "\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>"
               "<path d=\"M14 20.8 v2.5 a2.5 2.5 0 0 0 5 0 v-2\" fill=\"#ff6a7a\" " +
               k + "/>"));
    // Nap time: a pillow with a small z.
    x("status_028",
      "<path d=\"M4 16 c0 -5 2 -6 12 -6 s12 1 12 6 s-2 6 -12 6 s-12 -1 -12 -6 z\" "
      "fill=\"#e8eefc\" " +
          k +
          "/><path d=\"M9 13 q7 3 14 0\" fill=\"none\" stroke=\"#b8c4e0\" stroke-width=\"1.2\"/>"
          "<path d=\"M20 3.5 h6 l-6 6.5 h6\" fill=\"none\" stroke=\"#3b5bdb\" "
          "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
          "<path d=\"M4 24.5 h24\" stroke=\"#b8c4e0\" stroke-width=\"1.6\" "
          "stroke-linecap=\"round\"/>");
    // On mobile: a smartphone.
    x("status_029",
      "<rect x=\"9\" y=\"3\" width=\"14\" height=\"26\" rx=\"3\" fill=\"#3a4540\" " + k +
          "/><rect x=\"11\" y=\"6.5\" width=\"10\" height=\"17\" rx=\"1\" fill=\"#7ad0ff\"/>"
          "<circle cx=\"16\" cy=\"26\" r=\"1.2\" fill=\"#ffffff\"/>");
    // In love: a heart.
    x("status_030",
      "<path d=\"M16 27 c-7 -5 -12.5 -9 -12.5 -15 a6.5 6.5 0 0 1 12.5 -2.5 a6.5 6.5 0 0 1 12.5 "
      "2.5 c0 6 -5.5 10 -12.5 15 z\" fill=\"#ff4a6a\" " +
          k +
          "/><ellipse cx=\"10\" cy=\"10.5\" rx=\"2.5\" ry=\"1.6\" fill=\"#ffffff\" "
          "fill-opacity=\"0.6\"/>");
    // Yawning: closed eyes and a wide open mouth.
    x("status_031",
      face("#ffd84a",
           "<path d=\"M9 12.5 q2.5 2 5 0 M18 12.5 q2.5 2 5 0\" "
           "fill=\"none\" stroke=\"" +
               QLatin1String(kInk) +
               "\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>"
               "<ellipse cx=\"16\" cy=\"21\" rx=\"4\" ry=\"5\" "
               "fill=\"#9a2a2a\" " +
               k + "/>"));
    // With friends: two people.
    x("status_032",
      "<circle cx=\"11\" cy=\"10\" r=\"4.5\" fill=\"#ffd0a0\" " + k +
          "/><path d=\"M3 27 c0 -7 3 -10 8 -10 s8 3 8 10 z\" fill=\"#3b8bdb\" " + k +
          "/><circle cx=\"21.5\" cy=\"11.5\" r=\"4\" fill=\"#ffd0a0\" " + k +
          "/><path d=\"M15 27 c0 -6 2.5 -8.5 6.5 -8.5 s7 2.5 7 8.5 z\" fill=\"#5ab82a\" " + k +
          "/>");
    // On the phone: a handset.
    x("status_033",
      "<path d=\"M8 4.5 l4 -0.5 l2.5 6 l-3 2.5 c1 3 4 6 7 7 l2.5 -3 l6 2.5 l-0.5 4 c-0.5 2 "
      "-2.5 3.5 -5 3 c-9 -1.5 -15 -7.5 -16.5 -16.5 c-0.4 -2.5 1 -4.5 3 -5 z\" "
      "fill=\"#ff6a3a\" " +
          k + "/>");
    // Surfing: a board over a wave.
    x("status_034",
      "<g transform=\"rotate(-35 17 12)\"><ellipse cx=\"17\" cy=\"12\" rx=\"12\" ry=\"3.6\" "
      "fill=\"#ffd84a\" " +
          k +
          "/><path d=\"M6 12 h22\" stroke=\"#ff6a3a\" stroke-width=\"1.4\"/></g>"
          "<path d=\"M2.5 22 c3 -3 6 -3 8 0 s5 3 8 0 s6 -3 11 0 v6.5 h-27 z\" "
          "fill=\"#3b9bdb\" " +
          k +
          "/><path d=\"M5 26 c2 -1.5 4 -1.5 6 0 s4 1.5 6 0\" fill=\"none\" stroke=\"#ffffff\" "
          "stroke-width=\"1.4\" stroke-linecap=\"round\"/>");
    // Walkie-talkie.
    x("status_035",
      "<path d=\"M19 9 v-6.5\" " + k +
          "/><rect x=\"9\" y=\"8.5\" width=\"14\" height=\"20\" rx=\"2.5\" fill=\"#3a6a4a\" " + k +
          "/><rect x=\"11.5\" y=\"11.5\" width=\"9\" height=\"5\" rx=\"1\" fill=\"#b8f07a\"/>"
          "<g fill=\"#ffffff\"><circle cx=\"13\" cy=\"20\" r=\"1\"/><circle cx=\"16\" cy=\"20\" "
          "r=\"1\"/><circle cx=\"19\" cy=\"20\" r=\"1\"/><circle cx=\"13\" cy=\"23.5\" r=\"1\"/>"
          "<circle cx=\"16\" cy=\"23.5\" r=\"1\"/><circle cx=\"19\" cy=\"23.5\" r=\"1\"/></g>");
    // Searching the web: a globe under a magnifier.
    x("status_036",
      "<circle cx=\"13\" cy=\"13\" r=\"10\" fill=\"#7ad0ff\" " + k +
          "/><path d=\"M3 13 h20 M13 3 c-5 6 -5 14 0 20 M13 3 c5 6 5 14 0 20\" fill=\"none\" "
          "stroke=\"#2a64c4\" stroke-width=\"1.2\"/>"
          "<path d=\"M20.5 20.5 l7 7\" stroke=\"" +
          QLatin1String(kInk) +
          "\" stroke-width=\"3.6\" stroke-linecap=\"round\"/><circle cx=\"13\" cy=\"13\" r=\"10\" "
          "fill=\"none\" " +
          k + "/>");
    // Party: a popper with confetti.
    x("status_037",
      "<path d=\"M4 28 l6 -16 l10 10 z\" fill=\"#ffb02a\" " + k +
          "/><path d=\"M7 20 l5 5\" stroke=\"#ff4a6a\" stroke-width=\"1.6\"/>"
          "<circle cx=\"22\" cy=\"6\" r=\"1.8\" fill=\"#ff4a6a\"/><circle cx=\"27\" cy=\"13\" "
          "r=\"1.6\" fill=\"#3b8bdb\"/><circle cx=\"16\" cy=\"5\" r=\"1.3\" fill=\"#5ab82a\"/>"
          "<path d=\"M19 12 c1 -3 3 -4 6 -4 M21 16 c2 -1 4 -1 6 1\" fill=\"none\" "
          "stroke=\"#8a3ab8\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>");
    // Coffee: a cup with steam.
    x("status_038",
      "<path d=\"M5 13 h18 v7 a7 7 0 0 1 -7 7 h-4 a7 7 0 0 1 -7 -7 z\" fill=\"#ffffff\" " + k +
          "/><path d=\"M23 15 h1.5 a3.5 3.5 0 0 1 0 7 h-2\" fill=\"none\" " + k +
          "/><path d=\"M7 15.5 h14\" stroke=\"#8a4a1a\" stroke-width=\"2\"/>"
          "<path d=\"M11 10 c-1.5 -2 1.5 -3 0 -5.5 M16 10 c-1.5 -2 1.5 -3 0 -5.5\" fill=\"none\" "
          "stroke=\"#9aa6a0\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>");
    // Gaming: a gamepad.
    x("status_039",
      "<path d=\"M8 10 h16 c3 0 5 3 5.5 7 l0.5 5 c0.3 3 -3 4.5 -5 2 l-3 -3.5 h-12 l-3 3.5 "
      "c-2 2.5 -5.3 1 -5 -2 l0.5 -5 c0.5 -4 2.5 -7 5.5 -7 z\" fill=\"#6a5ac8\" " +
          k +
          "/><path d=\"M10 13.5 v5 M7.5 16 h5\" stroke=\"#ffffff\" stroke-width=\"1.8\" "
          "stroke-linecap=\"round\"/><circle cx=\"21\" cy=\"14.5\" r=\"1.4\" fill=\"#ffd84a\"/>"
          "<circle cx=\"24\" cy=\"17.5\" r=\"1.4\" fill=\"#ff6a7a\"/>");
    // Email: an envelope.
    x("status_040",
      "<rect x=\"3.5\" y=\"7.5\" width=\"25\" height=\"17\" rx=\"2\" fill=\"#ffffff\" " + k +
          "/><path d=\"M4 8.5 l12 9 l12 -9\" fill=\"none\" " + k +
          "/><path d=\"M4 23.5 l8.5 -7.5 M28 23.5 l-8.5 -7.5\" fill=\"none\" stroke=\"#b8c4be\" "
          "stroke-width=\"1.2\"/>");
    // ZZZ: three z letters, big to small.
    x("status_041",
      "<g fill=\"none\" stroke=\"#5b86ff\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
      "<path d=\"M3 17 h9 l-9 10 h9\" stroke-width=\"2.6\"/>"
      "<path d=\"M15 9.5 h7 l-7 7.5 h7\" stroke-width=\"2.2\"/>"
      "<path d=\"M23 3.5 h5 l-5 5.5 h5\" stroke-width=\"1.8\"/></g>");
    // Done: a check mark on a green disc.
    x("status_042",
      "<circle cx=\"16\" cy=\"16\" r=\"13\" fill=\"#3cc43c\" " + k +
          "/><path d=\"M9.5 16.5 l4.5 4.5 l8.5 -9\" fill=\"none\" stroke=\"#ffffff\" "
          "stroke-width=\"3.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>");
    // Beer: a mug with foam.
    x("status_043",
      "<path d=\"M6 10 h15 v16 a2 2 0 0 1 -2 2 h-11 a2 2 0 0 1 -2 -2 z\" fill=\"#ffb82a\" " + k +
          "/><path d=\"M21 13 h3 a3 3 0 0 1 3 3 v4 a3 3 0 0 1 -3 3 h-3\" fill=\"none\" " + k +
          "/><path d=\"M5 10 c0 -3 2 -4.5 4 -4 c1 -2 4 -2.5 5.5 -1 c1.5 -1.5 5 -1 6 1.5 c2 0 "
          "2.5 2 1.5 3.5 z\" fill=\"#ffffff\" " +
          k + "/><path d=\"M10.5 14 v10 M15.5 14 v10\" stroke=\"#ffd87a\" stroke-width=\"1.6\"/>");
    // Headphones.
    x("status_044",
      "<path d=\"M5 19 v-3 a11 11 0 0 1 22 0 v3\" fill=\"none\" stroke=\"" + QLatin1String(kInk) +
          "\" stroke-width=\"4\" stroke-linecap=\"round\"/>"
          "<path d=\"M5 19 v-3 a11 11 0 0 1 22 0 v3\" fill=\"none\" stroke=\"#9aa8a0\" "
          "stroke-width=\"1.6\" stroke-linecap=\"round\"/>"
          "<rect x=\"3\" y=\"17\" width=\"7\" height=\"11\" rx=\"2.5\" fill=\"#ff6a3a\" " +
          k + "/><rect x=\"22\" y=\"17\" width=\"7\" height=\"11\" rx=\"2.5\" fill=\"#ff6a3a\" " +
          k + "/>");
    // Studying: an open book.
    x("status_045",
      "<path d=\"M16 9 c-3 -2 -8 -2.5 -12.5 -1.5 v18 c4.5 -1 9.5 -0.5 12.5 1.5 c3 -2 8 -2.5 "
      "12.5 -1.5 v-18 c-4.5 -1 -9.5 -0.5 -12.5 1.5 z\" fill=\"#ffffff\" " +
          k + "/><path d=\"M16 9 v18\" " + k +
          "/><path d=\"M7 12.5 h6 M7 16 h6 M7 19.5 h5 M19 12.5 h6 M19 16 h6 M19 19.5 h5\" "
          "stroke=\"#8a9c94\" stroke-width=\"1.2\" stroke-linecap=\"round\"/>");
    // Construction: a hard hat.
    x("status_046",
      "<path d=\"M5 21 a11 10 0 0 1 22 0 z\" fill=\"#ffc82a\" " + k +
          "/><rect x=\"2.5\" y=\"21\" width=\"27\" height=\"4.5\" rx=\"2\" fill=\"#ffb000\" " + k +
          "/><path d=\"M13.5 11.5 v8 M18.5 11.5 v8\" stroke=\"#e09a00\" stroke-width=\"1.8\"/>"
          "<path d=\"M13.5 11.5 h5\" " +
          k + "/>");
    // BRB: a clock with a return arrow.
    x("status_047",
      "<circle cx=\"17\" cy=\"17\" r=\"11\" fill=\"#ffffff\" " + k +
          "/><path d=\"M17 10.5 v7 l4.5 3\" fill=\"none\" stroke=\"" + QLatin1String(kInk) +
          "\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
          "<path d=\"M3.5 9 a14 14 0 0 1 8 -6.5\" fill=\"none\" stroke=\"#3b8bdb\" "
          "stroke-width=\"2.4\" stroke-linecap=\"round\"/>"
          "<path d=\"M2 4.5 l1.5 5 l5 -1.5\" fill=\"none\" stroke=\"#3b8bdb\" stroke-width=\"2.4\" "
          "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>");
    // Birthday: a cake with a candle.
    x("brth_bl",
      "<path d=\"M16 3 c-2 2.5 -2 4 0 5 c2 -1 2 -2.5 0 -5 z\" fill=\"#ffb02a\" " + k +
          "/><rect x=\"14.5\" y=\"8.5\" width=\"3\" height=\"6\" fill=\"#7ad0ff\" " + k +
          "/><rect x=\"4\" y=\"14.5\" width=\"24\" height=\"13\" rx=\"2.5\" fill=\"#ff8ab8\" " + k +
          "/><path d=\"M4.5 19 c2 2.5 4 2.5 5.8 0 c1.8 2.5 3.8 2.5 5.7 0 c1.9 2.5 3.9 2.5 5.7 0 "
          "c1.8 2.5 3.8 2.5 5.8 0\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1.8\" "
          "stroke-linecap=\"round\"/>");
    return m;
}

// Saves the bytes as the full content of the file and reports success as a bool. It prints nothing
// itself, and main turns a false result into a higher failure count.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a file for writing does not create missing directories, so the parent is made first.
    // An existing directory counts as success for mkpath, which lets every motif repeat the call.
    // The result is not tested here: if the directory is still missing, the open below fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Truncate drops what an earlier run left, so a shorter SVG keeps no old tail. The write is
    // attempted only when the open succeeded, and a short count or the error value -1 both differ
    // from the size and give false.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Draws the SVG text into a square image of the given size and saves it as a PNG. Each size is
// rendered from the vectors rather than scaled from another picture, which keeps the edges sharp
// at 16 px. It returns false both when the SVG cannot be loaded and when the PNG cannot be saved.
bool render(const QByteArray &svgBytes, int size, const QString &path)
{
    QSvgRenderer renderer(svgBytes);
    // Leaving here keeps a broken motif from being saved as an empty, fully transparent picture
    // that would look like a success.
    if (!renderer.isValid())
        return false;
    // The format needs an alpha channel because the corners around the motifs stay see-through.
    // The premultiplied form is the one QPainter works with efficiently.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this the areas no shape covers would show
    // random content.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Without smoothing, strokes that are less than a pixel wide at 16 px would come out jagged or
    // broken.
    p.setRenderHint(QPainter::Antialiasing);
    // The target rectangle sets the scale. At size 16 one grid unit becomes half a pixel, so an
    // orb of radius 13 is drawn with a radius of 6.5 px; at size 32 units and pixels match.
    renderer.render(&p, QRectF(0, 0, size, size));
    // Painting is finished before the image is read for saving; the painter would otherwise stay
    // active on it until the function returns.
    p.end();
    // As in writeFile(), the folder has to exist first, since saving an image does not create
    // directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

} // namespace

// Exit codes are 0 when everything was written, 1 when at least one file failed and 2 when the
// output directory is missing from the command line. Arguments after the first one are not used.
int main(int argc, char **argv)
{
    // Created before the arguments are read, because Qt removes the options it recognises from
    // argc and argv. With "-platform offscreen art" the check below sees only "art", as argv[1].
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_status_art <out dir>\n");
        return 2;
    }
    // Decoded with the system's encoding so that a directory name with non-ASCII letters is kept.
    // A relative path is taken from the current working directory.
    const QString out = QString::fromLocal8Bit(argv[1]);
    int failures = 0;
    // One bad motif does not stop the run; the loop goes on, so a single run shows the rendering
    // problems of the whole set.
    for (const Motif &m : motifs()) {
        // The same bytes go to the SVG file and to the renderer, so the saved source and the PNGs
        // cannot differ. There is no XML declaration, and UTF-8 is the encoding XML assumes in
        // that case.
        const QByteArray bytes = svg(m.body).toUtf8();
        const QString folder = QString::fromLatin1(m.folder);
        const QString name = QString::fromLatin1(m.name);
        // A failed SVG file does not hold back the PNGs, since render() works from the bytes in
        // memory and does not read the file again.
        if (!writeFile(out + "/svg/" + folder + "/" + name + ".svg", bytes))
            ++failures;
        // Common stem of both PNG paths. For out = "art" and the first motif it is
        // "art/assets/statuses/standard/status_online", to which the suffixes are added below.
        const QString base = out + "/assets/statuses/" + folder + "/" + name;
        // The 32 px picture is attempted only if the 16 px one succeeded, so a motif adds at most
        // one failure here and prints one message. The @2x suffix is Qt's naming convention for
        // the high-density variant, which covers the same 16 logical pixels at twice the
        // resolution.
        if (!render(bytes, 16, base + ".png") || !render(bytes, 32, base + "@2x.png")) {
            std::fprintf(stderr, "make_status_art: %s/%s does not render\n", m.folder, m.name);
            ++failures;
        }
    }
    // The count is reduced to 0 or 1 instead of being returned as it is. Many systems keep only
    // the low 8 bits of an exit status, where 256 failures would read as success.
    return failures ? 1 : 0;
}
