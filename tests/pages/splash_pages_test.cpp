// The splash and loader pages as built, in the shell's web engine: texts in both languages,
// palettes, the timed rotation, the shell's events, error mode and the layout at 500 x 400.
// Screenshots of every splash page land in VELTARA_SPLASH_ARTIFACTS_DIR for review.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "page_harness.hpp"

namespace veltara::pages_test {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Borrowed pointer to the one PageHarness that all tests share, set while HarnessEnvironment is up
// and null outside that time. Since the page lives in shared state, each test loads a page before
// it reads anything; that load is what gives it a fresh virtual clock and error log.
PageHarness* harness = nullptr;

// Ties the harness to the whole run instead of to one test, so a single window and web view serve
// every page load.
class HarnessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    owned_ = std::make_unique<PageHarness>(VELTARA_PAGES_DIR);
    harness = owned_.get();
  }
  // The shared pointer is cleared before the harness is destroyed, so it never points at a dead
  // object.
  void TearDown() override {
    harness = nullptr;
    owned_.reset();
  }

 private:
  std::unique_ptr<PageHarness> owned_;
};

// Expected identity and colours of one splash page. Values that depend on just the light or dark
// theme are not listed here; PaintsItsPaletteAndTheme picks them from light_theme.
struct Edition {
  // File name as passed to PageHarness::load. It also yields the test name and the screenshot
  // names, so it must be unique in kEditions and end in ".html".
  const char* page;
  // Used for the document title, the left footer and the first status message. It need not be
  // unique: "Veltara" stands for both splash_veltara.html and splash.html.
  const char* name;
  // Full text of the logo element, which can be shorter than the name: the page titled "Veltara
  // Lite" shows "Veltara".
  const char* logo;
  const char* subtitle_en;
  const char* subtitle_fr;
  // Expected unchanged after a switch to French, as is footer_label; of the fields here, only the
  // subtitle has a text per language.
  const char* row_label;
  const char* footer_label;
  // Selects the shared text, background, track, panel and shadow colours, and says whether the
  // root element must carry the class theme-light.
  bool light_theme;
  // Looked for in the progress bar's gradient, together with light.
  const char* primary;
  // Colour of the four corner marks, which are borders of the panel's ::before and ::after boxes.
  const char* secondary;
  // Accent colour of the indicator, the dot, the footer label, the end of the logo and the halo.
  const char* light;
  // Fine and major grid lines are both looked for in the background image of one grid element.
  const char* grid;
  const char* grid_major;
  // Applies to the panel's own border and to the line under its header.
  const char* border;
};

// clang-format off
const Edition kEditions[] = {
  {"splash_veltara.html", "Veltara", "Veltara",
   "Geochemistry and Isotopic Analysis System", "Système de géochimie et d'analyse isotopique",
   "v1.2", "Pro Edition", false,
   "#0F3474", "#2D5BA8", "#5B85D4",
   "rgba(91, 133, 212, 0.10)", "rgba(91, 133, 212, 0.16)", "rgba(91, 133, 212, 0.28)"},
  {"splash_veltara_lite.html", "Veltara Lite", "Veltara",
   "Store, manage, share, certify", "Stocker, gérer, partager, certifier",
   "Lite", "Lite Edition — Free", true,
   "#1E3A8A", "#2D5BA8", "#3B6BC7",
   "rgba(45, 91, 168, 0.12)", "rgba(45, 91, 168, 0.18)", "rgba(45, 91, 168, 0.30)"},
  {"splash_korvane.html", "Korvane", "Korvane",
   "Geoprospection and isotopic stratigraphy", "Géoprospection et stratigraphie isotopique",
   "Korvane", "Geology Vertical", false,
   "#A0522D", "#B86E45", "#D49B7A",
   "rgba(212, 155, 122, 0.09)", "rgba(212, 155, 122, 0.15)", "rgba(212, 155, 122, 0.28)"},
  {"splash_dalmiro.html", "Dalmiro", "Dalmiro",
   "Petroleum and environmental geochemistry", "Géochimie pétrolière et environnementale",
   "Dalmiro", "Petroleum and Environmental Vertical", false,
   "#2C3E50", "#465B73", "#7A8DA3",
   "rgba(122, 141, 163, 0.09)", "rgba(122, 141, 163, 0.15)", "rgba(122, 141, 163, 0.28)"},
  {"splash_trenhal.html", "Trenhal", "Trenhal",
   "Origin traceability and regulatory compliance",
   "Traçabilité d'origine et conformité réglementaire",
   "Trenhal", "Compliance and Traceability Vertical", false,
   "#2D5F3F", "#4A7E5C", "#7DA68A",
   "rgba(125, 166, 138, 0.09)", "rgba(125, 166, 138, 0.15)", "rgba(125, 166, 138, 0.28)"},
  {"splash_fluvesk.html", "Fluvesk", "Fluvesk",
   "Real-time isotopic monitoring", "Surveillance isotopique temps réel",
   "Fluvesk", "Continuous Monitoring Vertical", false,
   "#16A085", "#3DBFA4", "#71D4BD",
   "rgba(113, 212, 189, 0.09)", "rgba(113, 212, 189, 0.15)", "rgba(113, 212, 189, 0.28)"},
  {"splash_garrant.html", "Garrant", "Garrant",
   "Forensic isotopics and defense traceability", "Forensic isotopique et traçabilité défense",
   "Garrant", "Defense and Intelligence Vertical", false,
   "#7C1F2E", "#9D3242", "#C26173",
   "rgba(194, 97, 115, 0.10)", "rgba(194, 97, 115, 0.16)", "rgba(194, 97, 115, 0.30)"},
  // The generic page: the generalist identity in an indigo palette.
  {"splash.html", "Veltara", "Veltara",
   "Geochemistry and Isotopic Analysis System", "Système de géochimie et d'analyse isotopique",
   "v1.2", "Pro Edition", false,
   "#3730A3", "#4F46E5", "#818CF8",
   "rgba(129, 140, 248, 0.10)", "rgba(129, 140, 248, 0.16)", "rgba(129, 140, 248, 0.28)"},
};
// clang-format on

const std::vector<std::string> kNormalEn = {"",
                                            "Loading analysis modules...",
                                            "Starting local server...",
                                            "Connecting to databases...",
                                            "Preparing interface...",
                                            "Almost ready..."};
// Replaces the normal list 8 s after the start. The rotation then goes on with entry 1, so entry 0
// is first seen after a full round.
const std::vector<std::string> kFirstLaunchEn = {"First launch detected...",
                                                 "Creating databases and configuration files...",
                                                 "This may take a moment on first run...",
                                                 "Setting up analysis environment...",
                                                 "Initializing reference data...",
                                                 "Starting local server...",
                                                 "Preparing interface...",
                                                 "Almost ready..."};
// Keeps the order and length of kNormalEn, so that an index means the same message in both
// languages.
const std::vector<std::string> kNormalFr = {"",
                                            "Chargement des modules d'analyse...",
                                            "Démarrage du serveur local...",
                                            "Connexion aux bases de données...",
                                            "Préparation de l'interface...",
                                            "Presque prêt..."};
// Keeps the order and length of kFirstLaunchEn, for the same reason as the two normal lists.
const std::vector<std::string> kFirstLaunchFr = {
    "Premier lancement détecté...",
    "Création des bases de données et fichiers de configuration...",
    "Le premier démarrage peut prendre un peu plus de temps...",
    "Mise en place de l'environnement d'analyse...",
    "Initialisation des données de référence...",
    "Démarrage du serveur local...",
    "Préparation de l'interface...",
    "Presque prêt..."};

// The integrity failure with the longest text the backend thread can send.
const char* kLongError =
    "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\r\n"
    "  Attendu : 0f3c8e1b2a4d5f6e7c8b9a0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f\r\n"
    "  Calculé : 9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d";

// What the user can see of the page, in one value.
json visible() {
  // Only CSS transitions are finished; keyframe animations keep running in real time, so "bar" is
  // comparable between two calls only once it has stopped, as in error mode. The labels are read
  // with textContent, which ignores CSS upper-casing: the subtitle comes back as written, not in
  // capitals. The error is read with innerText, which for a displayed element gives the text as
  // laid out, with runs of white space collapsed.
  return harness->js(R"JS(
    // Fades run in real time; settle them to read where they are heading.
    for (const animation of document.getAnimations()) {
      if (animation instanceof CSSTransition) animation.finish();
    }
    const shown = (id) => {
      const element = document.getElementById(id);
      return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
    };
    const text = (id) => document.getElementById(id).innerText;
    const ids = ["system-tag", "status-indicator", "logo", "subtitle", "progress-label",
                 "progress-row-label", "footer-left", "footer-right"];
    const texts = {};
    for (const id of ids) texts[id] = document.getElementById(id).textContent;
    const status = document.getElementById("status");
    return {
      texts,
      status: status.textContent,
      statusShown: shown("status"),
      statusFading: getComputedStyle(status).opacity === "0",
      error: text("error"),
      errorShown: shown("error"),
      bar: getComputedStyle(document.getElementById("bar")).width,
      dot: getComputedStyle(document.getElementById("dot")).backgroundColor,
      lang: document.documentElement.lang,
    };
  )JS");
}

// Goes through visible(), so reading the status also finishes any running fade. The virtual clock
// does not move, and a text still waiting for its timer is not shown early.
std::string status() {
  return visible()["status"];
}

// Builds the screenshot path: "splash_veltara_lite.html" with "en" gives
// splash_veltara_lite-en.png. The page must be a bare file name ending in ".html", because the
// suffix is cut off by its length without being checked.
std::filesystem::path artifact(const std::string& page, const std::string& variant) {
  const std::string stem = page.substr(0, page.size() - std::string(".html").size());
  return std::filesystem::path(VELTARA_SPLASH_ARTIFACTS_DIR) / (stem + "-" + variant + ".png");
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Edition.
// Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const Edition& edition, std::ostream* out) {
  *out << edition.page;
}

class SplashEdition : public ::testing::TestWithParam<Edition> {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a page that does not load is
  // reported once and not as a series of wrong texts.
  void SetUp() override { ASSERT_TRUE(harness->load(GetParam().page)); }
};

// Checks English first because it is the language of a page opened without a language parameter,
// then switches the same page to French by event.
TEST_P(SplashEdition, ShowsItsIdentityInEnglishThenFrench) {
  const Edition& e = GetParam();
  json page = visible();
  EXPECT_EQ(harness->js("return document.title;"), e.name);
  EXPECT_EQ(page["lang"], "en");
  // All labels are compared as one object, so a failure prints them together. Key order does not
  // matter in a JSON object.
  EXPECT_EQ(page["texts"], json({{"system-tag", "System Boot"},
                                 {"status-indicator", "Initializing"},
                                 {"logo", e.logo},
                                 {"subtitle", e.subtitle_en},
                                 {"progress-label", "Loading modules"},
                                 {"progress-row-label", e.row_label},
                                 {"footer-left", std::string(e.name) + " · " + e.footer_label},
                                 {"footer-right", "Secure Session"}}));
  // The first message contains the edition's name, so it is built here and not taken from the
  // message lists.
  EXPECT_EQ(page["status"], "Starting " + std::string(e.name) + "...");
  EXPECT_TRUE(page["statusShown"]);
  EXPECT_FALSE(page["errorShown"]);
  EXPECT_TRUE(harness->screenshot(artifact(e.page, "en")));

  // No clock advance follows: a language change must alter the labels and the status line without
  // waiting for a timer.
  harness->emit("set-language", "fr");
  page = visible();
  EXPECT_EQ(page["lang"], "fr");
  EXPECT_EQ(page["texts"], json({{"system-tag", "Démarrage"},
                                 {"status-indicator", "Initialisation"},
                                 {"logo", e.logo},
                                 {"subtitle", e.subtitle_fr},
                                 {"progress-label", "Chargement des modules"},
                                 {"progress-row-label", e.row_label},
                                 {"footer-left", std::string(e.name) + " · " + e.footer_label},
                                 {"footer-right", "Session sécurisée"}}));
  EXPECT_EQ(page["status"], "Démarrage de " + std::string(e.name) + "...");
  EXPECT_FALSE(page["statusFading"]) << "the first message replaces the status line at once";
  EXPECT_TRUE(harness->screenshot(artifact(e.page, "fr")));

  // Checked last, so that it covers the page's start, the language change and both screenshots.
  EXPECT_EQ(harness->js("return { errors: __errors, violations: __violations };"),
            json({{"errors", json::array()}, {"violations", json::array()}}));
}

TEST_P(SplashEdition, PaintsItsPaletteAndTheme) {
  const Edition& e = GetParam();
  // Colours are compared in the engine's own notation: each expected value is passed through a
  // probe element first.
  const json probe = {
      {"primary", e.primary},
      {"secondary", e.secondary},
      {"light", e.light},
      {"grid", e.grid},
      {"gridMajor", e.grid_major},
      {"border", e.border},
      {"bg", e.light_theme ? "#E8EEF7" : "#0a0e1a"},
      {"text", e.light_theme ? "#0F3474" : "#e0e7ff"},
      {"text2", e.light_theme ? "rgba(15, 52, 116, 0.70)" : "rgba(224, 231, 255, 0.65)"},
      {"text3", e.light_theme ? "rgba(15, 52, 116, 0.45)" : "rgba(224, 231, 255, 0.38)"},
      {"track", e.light_theme ? "rgba(15, 52, 116, 0.12)" : "rgba(99, 102, 241, 0.15)"},
      {"panelTop", e.light_theme ? "rgba(255, 255, 255, 0.85)" : "rgba(17, 24, 39, 0.85)"},
      {"panelBottom", e.light_theme ? "rgba(232, 238, 247, 0.85)" : "rgba(10, 14, 26, 0.85)"},
      {"shadow", e.light_theme ? "rgba(15, 52, 116, 0.15)" : "rgba(0, 0, 0, 0.5)"},
      {"innerLine", e.light_theme ? "rgba(255, 255, 255, 0.6)" : "rgba(255, 255, 255, 0.03)"}};
  // The dumped JSON is also a valid JavaScript object literal, so the expected colours can be
  // spliced into the script as they are. Gradients and shadows are searched for each colour, since
  // their computed value also holds positions and sizes. For the halo only the channels are
  // searched: "rgb(91, 133, 212)" is cut to "91, 133, 212", which matches whatever alpha the
  // gradient uses.
  const json result = harness->js(R"JS(
    const expected = )JS" + probe.dump() +
                                  R"JS(;
    const probe = document.body.appendChild(document.createElement("i"));
    const c = {};
    for (const [key, value] of Object.entries(expected)) {
      probe.style.color = value;
      c[key] = getComputedStyle(probe).color;
    }
    probe.remove();
    const style = (id, pseudo) => getComputedStyle(document.getElementById(id), pseudo || null);
    const has = (text, ...colours) => colours.every((colour) => text.includes(colour));
    const panel = style("panel");
    const footerLabel = style("footer-label");
    return {
      background: style("grid").backgroundColor === "rgba(0, 0, 0, 0)" &&
                  getComputedStyle(document.body).backgroundColor === c.bg,
      text: getComputedStyle(document.body).color === c.text && style("logo").color === c.text,
      secondaryText: style("status").color === c.text2 && style("subtitle").color === c.text2,
      tertiaryText: style("system-tag").color === c.text3 && style("footer-left").color === c.text3,
      panel: has(panel.backgroundImage, c.panelTop, c.panelBottom) &&
             has(panel.boxShadow, c.shadow, c.innerLine) && panel.borderTopColor === c.border &&
             panel.borderBottomColor === c.border,
      cornerMarks: style("panel", "::before").borderTopColor === c.secondary &&
                   style("panel", "::before").borderLeftColor === c.secondary &&
                   style("panel", "::after").borderBottomColor === c.secondary &&
                   style("panel", "::after").borderRightColor === c.secondary,
      headerLine: style("panel-head").borderBottomColor === c.border,
      grid: has(style("grid").backgroundImage, c.grid, c.gridMajor),
      bar: has(style("bar").backgroundImage, c.primary, c.light),
      track: style("track").backgroundColor === c.track,
      logo: has(style("logo-trail").backgroundImage, c.light),
      indicator: style("status-indicator").color === c.light,
      dot: style("dot").backgroundColor === c.light && has(style("dot").boxShadow, c.light),
      footerLabel: footerLabel.color === c.light && footerLabel.opacity === "0.6",
      halo: style("halo").backgroundImage.includes(c.light.slice(4, -1)),
      lightTheme: document.documentElement.classList.contains("theme-light"),
    };
  )JS");
  // Each entry stands for a group of colours, so a failure names the part of the page that is off.
  // Only lightTheme varies, and it must be false on dark pages as well as true on the light one.
  EXPECT_EQ(result, json({{"background", true},
                          {"text", true},
                          {"secondaryText", true},
                          {"tertiaryText", true},
                          {"panel", true},
                          {"cornerMarks", true},
                          {"headerLine", true},
                          {"grid", true},
                          {"bar", true},
                          {"track", true},
                          {"logo", true},
                          {"indicator", true},
                          {"dot", true},
                          {"footerLabel", true},
                          {"halo", true},
                          {"lightTheme", e.light_theme}}));
}

TEST_P(SplashEdition, ShowsAnErrorInTheSharedErrorColours) {
  const Edition& e = GetParam();
  // Sent before the error so that the screenshot shows the rest of the page in the language of the
  // error text.
  harness->emit("set-language", "fr");
  harness->emit("loading-error",
                "Impossible de démarrer le serveur: Backend introuvable (ni standalone ni "
                "onefile) dans /opt/veltara");
  // The expected colours are constants here, not fields of Edition, because the error look is the
  // same for every palette and both themes. The expected values go through a probe element so that
  // "#fca5a5" compares equal to the engine's rgb() form.
  const json result = harness->js(R"JS(
    const probe = document.body.appendChild(document.createElement("i"));
    const canon = (value) => { probe.style.color = value; return getComputedStyle(probe).color; };
    const error = getComputedStyle(document.getElementById("error"));
    const dot = getComputedStyle(document.getElementById("dot"));
    return {
      text: error.color === canon("#fca5a5"),
      background: error.backgroundColor === canon("rgba(239, 68, 68, 0.08)"),
      border: error.borderTopColor === canon("rgba(239, 68, 68, 0.35)"),
      size: error.fontSize,
      align: error.textAlign,
      dot: dot.backgroundColor === canon("#fca5a5") && dot.boxShadow.includes(canon("#fca5a5")),
      dotStill: dot.animationName === "none",
    };
  )JS");
  // The dot must take the error colour and also stop pulsing, which shows as an animation name of
  // "none".
  EXPECT_EQ(result, json({{"text", true},
                          {"background", true},
                          {"border", true},
                          {"size", "12px"},
                          {"align", "left"},
                          {"dot", true},
                          {"dotStill", true}}));
  EXPECT_TRUE(harness->screenshot(artifact(e.page, "error")));
}

// Everything stays inside the 500 x 400 window: the panel clear of the footer, the logo on one
// line and the subtitle on at most two, the footer's two halves apart, in both languages and with
// the longest messages.
TEST_P(SplashEdition, FitsTheSplashWindow) {
  // Measured twice per language, with the status line showing and then with the error. An element
  // that is not laid out measures as zeros and passes its own check, so one expected value serves
  // both states. Comparing scrollWidth with clientWidth finds text that overflows sideways
  // although its box is in place.
  const char* measure = R"JS(
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const fits = (id) => {
      const element = document.getElementById(id);
      return element.scrollWidth <= element.clientWidth + 0.5;
    };
    const panel = box("panel");
    const footerLeft = box("footer-left");
    const footerRight = box("footer-right");
    return {
      viewport: [innerWidth, innerHeight],
      panelWidth: panel.width,
      panelInside: panel.top >= 0 && panel.left >= 0 && panel.right <= innerWidth,
      clearOfFooter: panel.bottom <= Math.min(footerLeft.top, footerRight.top),
      footerApart: footerLeft.right < footerRight.left && footerRight.right <= innerWidth,
      subtitleAtMostTwoLines: box("subtitle").height <= 29 && fits("subtitle"),
      logoOneLine: box("logo").height <= 52 && fits("logo"),
      statusInside: box("status").right <= panel.right && fits("status"),
      errorInside: box("error").bottom <= panel.bottom && fits("error"),
    };
  )JS";
  // The viewport is part of the comparison because the other results mean something only at the
  // real window size.
  const json expected = {{"viewport", {PageHarness::kWidth, PageHarness::kHeight}},
                         {"panelWidth", 440},
                         {"panelInside", true},
                         {"clearOfFooter", true},
                         {"footerApart", true},
                         {"subtitleAtMostTwoLines", true},
                         {"logoOneLine", true},
                         {"statusInside", true},
                         {"errorInside", true}};
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    // Loaded again although SetUp has already done so: error mode is final, so the second language
    // needs a new page with its clock back at zero.
    ASSERT_TRUE(harness->load(GetParam().page));
    harness->emit("set-language", language);
    // The fourth tick comes at 10 s and its text is in place 200 ms later. By then the switch at 8
    // s has restarted the list, so the line shows the first-launch entry with index 1.
    harness->advance(10200);  // first-launch entry 2, the longest message
    EXPECT_EQ(harness->js(measure), expected);
    // The s suffix makes the literal a std::string; two plain character pointers could not be
    // joined with +. The French Korvane page gives splash_korvane-fr-first-launch.png.
    EXPECT_TRUE(harness->screenshot(artifact(GetParam().page, language + "-first-launch"s)));
    // The long hexadecimal hashes have no spaces to wrap at, which makes this text the hard case
    // for the panel's width as well as its height.
    harness->emit("loading-error", kLongError);
    EXPECT_EQ(harness->js(measure), expected);
    EXPECT_TRUE(harness->screenshot(artifact(GetParam().page, language + "-long-error"s)));
  }
}

// Adding a page to kEditions is enough to run all SplashEdition tests on it, including those
// defined further down.
INSTANTIATE_TEST_SUITE_P(Pages, SplashEdition, ::testing::ValuesIn(kEditions),
                         [](const ::testing::TestParamInfo<Edition>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. The file name up to the dot meets both, as in
                           // splash_veltara_lite, whereas the display name can contain a space and
                           // occurs twice.
                           std::string name = info.param.page;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

// Behaviour common to every page, shown on the generalist and free editions.
class SplashBehaviour : public ::testing::Test {
 protected:
  // Loads explicitly instead of in SetUp, because tests need different pages, query strings or no
  // shell. It returns void because ASSERT_TRUE requires that.
  void load(const char* page = "splash_veltara.html", bool with_shell = true) {
    ASSERT_TRUE(harness->load(page, with_shell));
  }
};

TEST_F(SplashBehaviour, RotatesEveryTwoAndAHalfSecondsAndSwitchesToFirstLaunchAtEight) {
  load();
  struct Step {
    int at;  // ms since the page started
    std::string status;
    bool fading;
  };
  // Tick n comes at n x 2500 ms and its text 200 ms later. Ticks 1 to 3 show normal entries 1 to
  // 3. The switch at 8000 ms changes the list and restarts the count but leaves the visible text
  // alone, so tick n from 4 on shows entry (n - 3) mod 8: tick 4 gives 1, tick 10 gives 7, and
  // tick 11 at 27500 ms gives 0.
  const std::vector<Step> steps = {
      {0, "Starting Veltara...", false},
      {2499, "Starting Veltara...", false},
      {2500, "Starting Veltara...", true},  // fade-out begins
      {2699, "Starting Veltara...", true},
      {2700, kNormalEn[1], false},  // text replaced 200 ms into the change
      {5200, kNormalEn[2], false},
      {7700, kNormalEn[3], false},  // still the normal list before 8 s
      {10200, kFirstLaunchEn[1], false},
      {12700, kFirstLaunchEn[2], false},
      {15200, kFirstLaunchEn[3], false},
      {17700, kFirstLaunchEn[4], false},
      {20200, kFirstLaunchEn[5], false},
      {22700, kFirstLaunchEn[6], false},
      {25200, kFirstLaunchEn[7], false},
      {27700, kFirstLaunchEn[0], false},  // only once the rotation comes back to it
      {30200, kFirstLaunchEn[1], false},
  };
  int now = 0;
  for (const Step& step : steps) {
    // The table holds absolute times while advance() takes a difference, so the steps must be in
    // ascending order. The step from 2499 to 2500 moves the clock by a single millisecond and pins
    // the tick exactly.
    harness->advance(step.at - now);
    now = step.at;
    const json page = visible();
    EXPECT_EQ(page["status"], step.status) << "at " << step.at << " ms";
    EXPECT_EQ(page["statusFading"], step.fading) << "at " << step.at << " ms";
  }
  // The fade itself runs in real time and visible() cuts it short, so its length is checked as a
  // style and not by waiting.
  EXPECT_EQ(harness->js("const s = getComputedStyle(document.getElementById('status'));"
                        "return [s.transitionProperty, s.transitionDuration];"),
            json({"opacity", "0.3s"}));
}

TEST_F(SplashBehaviour, SpeaksFrenchAfterTheLanguageEventAndRestartsItsList) {
  load("splash_veltara_lite.html");
  harness->emit("set-language", "fr");
  EXPECT_EQ(status(), "Démarrage de Veltara Lite...");
  harness->advance(2700);
  EXPECT_EQ(status(), kNormalFr[1]);
  harness->advance(2500);  // 5.2 s
  EXPECT_EQ(status(), kNormalFr[2]);

  // A language change shows the first message at once and the rotation goes on from there.
  harness->emit("set-language", "en");
  EXPECT_EQ(status(), "Starting Veltara Lite...");
  // The change of language at 5.2 s restarts the list but not the timer: the next tick still comes
  // at 7.5 s, and it shows entry 1 instead of the entry 3 that an undisturbed rotation would have
  // reached.
  harness->advance(2500);  // 7.7 s: tick at 7.5 s
  EXPECT_EQ(status(), kNormalEn[1]);

  // After the switch at 8 s the language applies to the first-launch list too.
  harness->advance(500);  // 8.2 s
  harness->emit("set-language", "fr");
  // Even after the switch to the first-launch list, a language change shows the message with the
  // edition's name, not entry 0 of that list.
  EXPECT_EQ(status(), "Démarrage de Veltara Lite...");
  harness->advance(2500);  // 10.7 s: tick at 10 s
  EXPECT_EQ(status(), kFirstLaunchFr[1]);
}

TEST_F(SplashBehaviour, AnyLanguageButFrenchGivesEnglish) {
  // The code is matched exactly: neither capitals nor a region suffix count as French.
  for (const char* code : {"de", "", "FR", "fr-FR", "en"}) {
    SCOPED_TRACE(std::string("language \"") + code + "\"");
    load();
    // Starting from French makes the second event a real change. Sent to a page that is already
    // English, an ignored event would pass unnoticed.
    harness->emit("set-language", "fr");
    harness->emit("set-language", code);
    const json page = visible();
    EXPECT_EQ(page["texts"]["system-tag"], "System Boot");
    EXPECT_EQ(page["texts"]["subtitle"], "Geochemistry and Isotopic Analysis System");
    EXPECT_EQ(page["texts"]["footer-right"], "Secure Session");
    EXPECT_EQ(page["status"], "Starting Veltara...");
  }
}

TEST_F(SplashBehaviour, ShowsProgressTextsUntilTheNextTick) {
  load();
  harness->advance(1000);
  harness->emit("loading-status", "Démarrage du serveur... (3/40)");
  // The old text fades out first; the new one is in place only after the next 200 ms.
  EXPECT_TRUE(visible()["statusFading"]);
  harness->advance(200);
  EXPECT_EQ(status(), "Démarrage du serveur... (3/40)");
  // The clock now stands at 2699 ms. The tick at 2500 ms has begun its fade, but the progress text
  // stays until 2700 ms, so it is still the one read here.
  harness->advance(1499);
  EXPECT_EQ(status(), "Démarrage du serveur... (3/40)");
  harness->advance(201);  // tick at 2.5 s, text replaced 200 ms later
  EXPECT_EQ(status(), kNormalEn[1]);

  // Texts arriving during one fade: the fade shows the latest.
  harness->emit("loading-status", "Serveur prêt !");
  // The second text arrives halfway through the fade begun by the first. It replaces the waiting
  // text without starting the 200 ms again, so 100 ms later it is visible and the fade is over.
  harness->advance(100);
  harness->emit("loading-status", "Chargement de l'interface...");
  harness->advance(100);
  EXPECT_EQ(status(), "Chargement de l'interface...");
  EXPECT_FALSE(visible()["statusFading"]);
}

TEST_F(SplashBehaviour, ErrorModeFreezesEverythingVisible) {
  load();
  // Chosen to fall between two changes: the text of the first tick was in place at 2700 ms and the
  // next tick is due at 5000 ms, so no fade is under way when the error arrives.
  harness->advance(3000);
  harness->emit("loading-error", kLongError);
  const json frozen = visible();
  EXPECT_TRUE(frozen["errorShown"]);
  EXPECT_FALSE(frozen["statusShown"]);
  EXPECT_EQ(frozen["bar"], "0px") << "the bar falls back to empty";
  // The line breaks and indents of kLongError appear as single spaces, because the page lays the
  // message out as ordinary running text.
  EXPECT_EQ(frozen["error"],
            "[Integrity] HASH INVALIDE — backend modifié ou corrompu. Attendu : "
            "0f3c8e1b2a4d5f6e7c8b9a0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f Calculé : "
            "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d");
  EXPECT_EQ(harness->js("return document.getElementById('bar').getAnimations().length;"), 0);
  // Zero covers both the repeating rotation timer and the single switch at 8 s, which was still
  // ahead at 3 s.
  EXPECT_EQ(harness->js("return __clock.pending();"), 0) << "rotation stopped for good";

  // Neither ticks nor the first-launch switch change anything visible.
  harness->advance(60000);
  EXPECT_EQ(visible(), frozen);

  // A later progress text reaches the hidden status line only.
  harness->emit("loading-status", "Serveur prêt !");
  // A copy that can be changed: once its status is set back to the frozen one, comparing whole
  // values proves that nothing else moved. The clock is not advanced first, so in error mode the
  // hidden text is replaced without the 200 ms delay.
  json later = visible();
  EXPECT_EQ(later["status"], "Serveur prêt !");
  EXPECT_FALSE(later["statusShown"]);
  later["status"] = frozen["status"];
  EXPECT_EQ(later, frozen);
  // Two rotation periods pass, enough to show that the progress text did not start the rotation
  // again.
  harness->advance(5000);
  EXPECT_EQ(visible()["status"], "Serveur prêt !");
}

TEST_F(SplashBehaviour, ShowsTheErrorAsPlainText) {
  load();
  harness->emit("loading-error", "<b>Echec</b> de navigation vers le backend : \n<img src=x>");
  // No child elements means that the markup was inserted as text and not parsed. The text must
  // still show the tags literally, with the line break collapsed to a space.
  EXPECT_EQ(harness->js(R"JS(
    const error = document.getElementById("error");
    return [error.children.length, error.innerText];
  )JS"),
            json({0, "<b>Echec</b> de navigation vers le backend : <img src=x>"}));
}

TEST_F(SplashBehaviour, GrowsTheBarByTimeAloneAndStopsAtNinetyFivePercent) {
  load();
  // The animation is paused and set to chosen times, so the widths do not depend on how fast the
  // test runs. It is picked by name because getAnimations() also returns transitions. Widths are
  // percentages of the track with one decimal: a ratio of 0.22 becomes 220 and then 22.
  const json timeline = harness->js(R"JS(
    const bar = document.getElementById("bar");
    const track = document.getElementById("track").getBoundingClientRect().width;
    const [animation] = bar.getAnimations().filter((a) => a.animationName === "progress");
    animation.pause();
    const at = (ms) => {
      animation.currentTime = ms;
      return Math.round(bar.getBoundingClientRect().width / track * 1000) / 10;
    };
    const style = getComputedStyle(bar);
    return {
      duration: style.animationDuration,
      easing: style.animationTimingFunction,
      widths: [at(0), at(3300), at(7700), at(13200), at(18700), at(22000), at(60000)],
    };
  )JS");
  // The sampled times are 0, 15, 35, 60, 85 and 100 percent of the 22 s. The last one, at 60 s,
  // lies far past the end and shows that the bar holds its final width instead of dropping back.
  EXPECT_EQ(timeline, json({{"duration", "22s"},
                            {"easing", "cubic-bezier(0.4, 0, 0.6, 1)"},
                            {"widths", {0, 22, 48, 72, 90, 95, 95}}}));
}

TEST_F(SplashBehaviour, KeepsItsMeasuresFontsAndPaces) {
  load();
  // The halo's opacity range is read from the keyframes, since its computed opacity changes from
  // moment to moment while the pulse runs.
  const json measures = harness->js(R"JS(
    const style = (selector, pseudo) =>
        getComputedStyle(document.querySelector(selector), pseudo || null);
    const opacities = (name) => document.getAnimations()
        .find((animation) => animation.animationName === name)
        .effect.getKeyframes().map((frame) => Number(frame.opacity));
    const pace = (selector) => [style(selector).animationName, style(selector).animationDuration];
    const panel = style("#panel");
    const halo = opacities("halo-pulse");
    return {
      panel: [panel.width, panel.paddingTop, panel.paddingRight, panel.paddingBottom,
              panel.paddingLeft, panel.borderTopWidth, panel.borderTopLeftRadius],
      cornerMarks: [style("#panel", "::before").width, style("#panel", "::before").height,
                    style("#panel", "::after").width, style("#panel", "::after").height],
      halo: [style("#halo").width, style("#halo").height, ...pace("#halo"),
             Math.min(...halo), Math.max(...halo)],
      dot: [style("#dot").width, style("#dot").height, ...pace("#dot")],
      track: style("#track").height,
      sweep: [style(".sweep").width, ...pace(".sweep")],
      logo: [style("#logo").fontSize, style("#logo").fontWeight, style("#logo-trail").fontWeight,
             style("#logo-trail").backgroundImage.startsWith("linear-gradient(135deg")],
      subtitle: [style("#subtitle").fontSize, style("#subtitle").textTransform],
      status: style("#status").fontSize,
      error: style("#error").fontSize,
      footer: [style("#footer-right").fontSize, style("#footer-right").textTransform,
               style("#footer-right").fontFamily],
      headerFont: style("#system-tag").fontFamily,
      bodyFont: style("#status").fontFamily,
    };
  )JS");
  // The panel's 440px is its outer width, as the box measured in FitsTheSplashWindow is 440 too.
  // With 44px of padding on each side, at most 352px remain for the content, so a change here also
  // affects whether the texts fit. Numbers are compared by value, so it does not matter whether 1
  // arrives as an integer or a float.
  EXPECT_EQ(measures, json({{"panel", {"440px", "40px", "44px", "40px", "44px", "1px", "4px"}},
                            {"cornerMarks", {"14px", "14px", "14px", "14px"}},
                            {"halo", {"600px", "600px", "halo-pulse", "4s", 0.6, 1}},
                            {"dot", {"6px", "6px", "dot-pulse", "1.4s"}},
                            {"track", "2px"},
                            {"sweep", {"60px", "sweep", "1.8s"}},
                            {"logo", {"44px", "300", "600", true}},
                            {"subtitle", {"10px", "uppercase"}},
                            {"status", "13px"},
                            {"error", "12px"},
                            {"footer", {"9px", "uppercase", "Consolas, Monaco, monospace"}},
                            {"headerFont", "Consolas, Monaco, monospace"},
                            {"bodyFont", "\"Segoe UI\", Inter, Tahoma, sans-serif"}}));
}

TEST_F(SplashBehaviour, SubscribesThroughTheShellWhenPresent) {
  load();
  // Exactly one listener per event: none would leave the page deaf, and a second one would handle
  // each event twice.
  EXPECT_EQ(harness->js("return ['set-language', 'loading-status', 'loading-error']"
                        ".map((name) => __shell.count(name));"),
            json({1, 1, 1}));
}

TEST_F(SplashBehaviour, OutsideTheShellOnlyRotates) {
  load("splash_veltara.html", /*with_shell=*/false);
  EXPECT_EQ(harness->js("return typeof window.veltaraShell;"), "undefined");
  EXPECT_EQ(status(), "Starting Veltara...");
  harness->advance(2700);
  EXPECT_EQ(status(), kNormalEn[1]);
  // Brings the clock to 10.2 s, past the switch at 8 s, so the first-launch list is shown to need
  // no shell event.
  harness->advance(7500);
  EXPECT_EQ(status(), kFirstLaunchEn[1]);
  EXPECT_EQ(harness->js("return __errors;"), json::array());
}

// Proves the policy above is really enforced, so that a page passing without violations means
// something: a load the policy forbids is reported.
TEST_F(SplashBehaviour, OpenedInFrenchSpeaksFrenchFromItsFirstFrame) {
  // What the page shows when its own script has just run, before any event or timer.
  load("splash_veltara.html?lang=fr");
  // Nothing has been emitted or advanced yet, so the French texts can come only from the lang
  // parameter in the address.
  const json page = visible();
  EXPECT_EQ(page["lang"], "fr");
  EXPECT_EQ(page["texts"]["system-tag"], "Démarrage");
  EXPECT_EQ(page["status"], "Démarrage de Veltara...");
  load("splash_veltara.html?lang=en");
  EXPECT_EQ(visible()["lang"], "en");
}

// Part of the per-edition suite because the background differs between the dark and light themes.
TEST_P(SplashEdition, DeclaresItsOwnBackgroundForTheWindowToPaintFirst) {
  // Both colours are read as computed values, so the tag may use any notation, such as
  // hexadecimal, for the same colour.
  EXPECT_EQ(harness->js(R"JS(
    const declared = document.querySelector('meta[name="theme-color"]').content;
    const probe = document.createElement("div");
    probe.style.backgroundColor = declared;
    document.body.appendChild(probe);
    const same = getComputedStyle(probe).backgroundColor === getComputedStyle(document.body).backgroundColor;
    probe.remove();
    return same;
  )JS"),
            true);
}

TEST_F(SplashBehaviour, RunsUnderTheEmbeddedPagesPolicy) {
  load();
  // The listener is registered before the image is requested, so the report cannot be missed.
  // Waiting on the promise works because js() runs the text as the body of an async function. The
  // answer names the directive that was violated, which shows that the image rule itself was
  // applied.
  EXPECT_EQ(harness->js(R"JS(
    const reported = new Promise((done) =>
        document.addEventListener("securitypolicyviolation", (e) => done(e.violatedDirective)));
    new Image().src = "http://127.0.0.1:9/probe.png";
    return await reported;
  )JS"),
            "img-src");
}

TEST(LoaderPage, IsTheBareLoadingLine) {
  ASSERT_TRUE(harness->load("index.html"));
  // childNodes also counts text and comments, so the head must be completely empty: no style, no
  // script, not even white space.
  EXPECT_EQ(harness->js("return [document.head.childNodes.length, document.body.innerText];"),
            json({0, "Loading Veltara..."}));
}

}  // namespace
}  // namespace veltara::pages_test

// GoogleTest goes first: it removes its own options from argv before GTK sees the rest, and it
// sets the list_tests flag that is read next.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests runs none of them, so it skips GTK and the environment and also works on a
  // machine without a display.
  if (!::testing::GTEST_FLAG(list_tests)) {
    // Must come before RUN_ALL_TESTS, whose first act is the environment's SetUp, where the
    // harness is created. GoogleTest takes ownership of the environment passed to it, so it is not
    // deleted here.
    gtk_init(&argc, &argv);
    ::testing::AddGlobalTestEnvironment(new veltara::pages_test::HarnessEnvironment);
  }
  return RUN_ALL_TESTS();
}
