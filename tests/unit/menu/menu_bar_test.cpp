/*
 * Checks the menu bar built from the catalogue against a written outline, and then the catalogue
 * and label tables behind it. The outline is parsed into lines, the built bar is rendered back to
 * the same text form, and the two lists are compared, once per language. Other tests vary the
 * language string and the module test passed to the builder, to see which labels and which
 * conditional submenus come out. The last group reads the tables directly for nesting, unique ids
 * and complete labels, which the builder's output alone would not show clearly.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/menu/catalogue.hpp"
#include "main/menu/menu.hpp"

namespace veltara::platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// KeyCombo and not in the test's own. A combo with control set and key "x" prints as Ctrl+x in a
// failure message.
void PrintTo(const KeyCombo& combo, std::ostream* out) {
  *out << (combo.control ? "Ctrl+" : "") << (combo.shift ? "Shift+" : "")
       << (combo.alt ? "Alt+" : "") << combo.key;
}
}  // namespace veltara::platform

namespace veltara::menu {
namespace {

using platform::MenuNode;

// The whole bar with every module open: "id | French | English", two spaces per level; "[ ]"
// after the id marks a checkable item, unchecked.
constexpr const char* kFullBar = R"txt(
menu_file | Fichier | File
  new_project | Nouveau projet | New project
  open | Ouvrir... | Open...
  manage_projects | Gérer les projets... | Manage projects...
  ---
  close_project | Fermer le projet | Close project
  ---
  save | Enregistrer | Save
  save_as | Enregistrer sous... | Save as...
  ---
  import_data | Importer données | Import data
    import_csv | Depuis CSV | From CSV
    import_excel | Depuis Excel | From Excel
    import_instrument | Depuis instrument | From instrument
    import_database | Depuis base de données | From database
  export | Exporter résultats... | Export results...
  export_project | Exporter projet (.vtp)... | Export project (.vtp)...
  ---
  quit | Quitter | Quit
menu_vantor | Vantor | Vantor
  vantor | Veltara Vantor | Veltara Vantor
  ---
  new_workflow | Nouveau workflow | New workflow
  workflow_templates | Templates de workflow | Workflow templates
    template_standard | Analyse isotopique standard | Standard isotopic analysis
    template_geographic | Traçabilité géographique | Geographic traceability
    template_purification | Purification avancée | Advanced purification
    ---
    template_custom | Workflow personnalisé... | Custom workflow...
  ---
  save_workflow | Sauvegarder le workflow | Save workflow
  save_workflow_as | Sauvegarder sous... | Save as...
  save_project | Sauvegarder le projet... | Save project...
  ---
  load_workflow | Charger un workflow | Load workflow
  load_project | Charger un projet... | Load project...
  duplicate_tab | Dupliquer l'onglet actif | Duplicate active tab
  import_veltara | Importer (.veltara)... | Import (.veltara)...
  ---
  run_workflow | Exécuter workflow | Run workflow
  validate_workflow | Valider workflow | Validate workflow
  ---
  export_workflow_image | Exporter en image | Export as image
  share_workflow | Partager workflow | Share workflow
  workflow_history | Historique modifications | Modification history
  ---
  exit_vantor | Quitter Vantor | Exit Vantor
menu_edit | Édition | Edit
  undo | Annuler | Undo
  redo | Rétablir | Redo
  ---
  [cut]
  [copy]
  [paste]
  [select_all]
  ---
  preferences | Préférences... | Preferences...
menu_view | Affichage | View
  menu_panels | Panneaux | Panels
    view_panel_files [ ] | Fichiers | Files
    view_panel_journal [ ] | Journal | Journal
    view_panel_db [ ] | Explorateur de base | Database browser
    view_panel_history [ ] | Historique des échantillons | Sample history
    view_panel_problems [ ] | Problèmes | Problems
    ---
    view_panel_pick | Tous les panneaux... | All panels...
    ---
    view_layouts | Dispositions... | Layouts...
    view_layout_reset | Réinitialiser la disposition | Reset layout
  ---
  view_command_palette | Palette de commandes | Command palette
  view_panel_inspector [ ] | Inspecteur du noyau | Kernel inspector
  view_panel_atelier [ ] | Atelier de plugin | Plugin workshop
  ---
  zoom_in | Zoom avant | Zoom in
  zoom_out | Zoom arrière | Zoom out
  zoom_reset | Zoom par défaut | Default zoom
  ---
  fullscreen | Plein écran | Fullscreen
  ---
  toggle_theme | Mode sombre / clair | Dark / Light mode
menu_analysis | Analyse | Analysis
  quick_analysis | Nouvelle analyse rapide | New quick analysis
  recent_analyses | Analyses récentes | Recent analyses
  ---
  compare_samples | Comparer échantillons | Compare samples
  batch_analysis | Analyse par lot | Batch analysis
  ---
  search_samples | Recherche d'échantillons | Search samples
  advanced_filters | Filtres avancés | Advanced filters
menu_tools | Outils | Tools
  isotope_calculator | Calculatrice isotopique | Isotope calculator
  unit_converter | Convertisseur d'unités | Unit converter
  ---
  data_validation | Validation des données | Data validation
  python_console | Console Python | Python console
  python_editor | Éditeur de scripts Python | Python script editor
menu_automation | Automatisation | Automation
  auto_cockpit | Tableau de bord de l'automatisation... | Automation dashboard...
  auto_panel | Ouvrir le panneau Workflows | Open Workflows panel
  ---
  auto_new | Nouveau workflow... | New workflow...
  auto_run | Lancer un workflow... | Run a workflow...
  auto_simulate | Simuler un workflow (à vide)... | Simulate a workflow (dry run)...
  ---
  auto_runs | Exécutions récentes | Recent runs
  auto_alerts | Alertes... | Alerts...
  ---
  auto_import | Importer un workflow signé... | Import a signed workflow...
  ---
  auto_cancel | Arrêter le workflow en cours | Stop the running workflow
menu_qel | QEL | QEL
  qel_new_model | Nouveau modèle QEL | New QEL model
  qel_open_model | Ouvrir un fichier .qel... | Open an .qel file...
  ---
  qel_check | Vérifier le modèle | Check the model
  qel_run | Exécuter le modèle | Run the model
  qel_format | Mettre en forme le modèle | Format the model
  ---
  qel_databases | Bases QEDB... | QEDB databases...
  qel_explain | Expliquer un code de diagnostic... | Explain a diagnostic code...
  ---
  qel_about | Version et emplacement d'QEL... | QEL version and location...
  qel_documentation | Documentation QEL | QEL documentation
menu_plugins | Plugins | Plugins
  plugins_manager | Gestionnaire de plugins | Plugins manager
  browse_plugins | Parcourir la bibliothèque | Browse library
  ---
  my_plugins | Mes plugins installés | My installed plugins
  install_plugin | Installer un plugin... | Install plugin...
  ---
  plugin_settings | Paramètres des plugins | Plugin settings
  check_plugin_updates | Vérifier mises à jour | Check updates
  ---
  create_plugin | Créer un plugin... | Create plugin...
  share_plugin | Partager un plugin... | Share a plugin...
  plugin_documentation | Documentation développeurs | Developer documentation
menu_data | Données | Data
  add_sample_manual | Ajouter échantillon | Add sample
  manage_samples | Gérer échantillons | Manage samples
  import_batch_samples | Importer échantillons en lot | Import batch samples
  download_csv_template | Télécharger modèle CSV | Download CSV template
  export_selection | Exporter sélection | Export selection
  ---
  manage_geochem | Concentrations élémentaires... | Elemental concentrations...
  molecule_catalogue | Catalogue molécules... | Molecule catalogue...
  ---
  normalize_data | Normaliser données | Normalize data
  view_archives | Voir les archives | View archives
  clean_database | Nettoyer base de données | Clean database
  backup_database | Sauvegarder base locale | Backup local database
  restore_database | Restaurer sauvegarde | Restore backup
  ---
  verify_reference_databases | Vérifier les bases de référence (en ligne) | Verify reference databases (online)
  import_reference_database | Importer une base de référence... | Import a reference database...
menu_standards | Standards | Standards
  standards | Standards isotopiques | Isotopic standards
  add_standard | Ajouter standard | Add standard
  ---
  normalization | Standardisation... | Standardization...
  auto_normalize | Automatiser standardisation... | Automate standardization...
menu_elements | Éléments | Elements
  elements | Gérer les éléments | Manage elements
  ---
  add_element | Ajouter un élément... | Add element...
menu_crm | CRM | CRM
  crm | Liste CRM | CRM list
  ---
  add_crm | Ajouter CRM | Add CRM
  import_georem_crm | Import Georem | Import Georem
  stats_crm | Statistiques CRM | CRM statistics
  compare_crm | Comparaison CRM | CRM comparison
  ---
  import_export_crm | Import Export CRM | Import/Export CRM
menu_community | Base communautaire | Community database
  community_browse | Parcourir | Browse
  community_export | Exporter... | Export...
  ---
  community_manage | Gérer... | Manage...
menu_user | Utilisateur | User
  my_profile | Mon Profil | My Profile
  security | Sécurité | Security
  preferences_user | Préférences | Preferences
  ---
  user_management | Gestion des Utilisateurs | User Management
  logs_audit | Logs & Audit | Logs & Audit
  system_config | Configuration Système | System Configuration
  ---
  lock_session | Verrouiller la session | Lock session
  logout | Déconnexion | Logout
menu_protection | Protection | Protection
  activate_protection | Activer protection | Activate protection
  ---
  protection_status | Vérifier la protection | Check protection
  setting_protection | Paramètres de protection | Protection settings
  regenerate_recovery | Régénérer la clé de récupération | Regenerate recovery key
  ---
  audit_logs | Audit & Logs | Audit & Logs
  code_protection | Code & Propriété Intellectuelle | Code & IP
menu_ovra | OVRA | OVRA
  ovra_verify_file | Vérifier un fichier .ovra... | Verify a .ovra file...
  ovra_pki_status | Statut PKI Veltara | Veltara PKI status
  ---
  ovra_export_ovra | Exporter en .ovra... | Export as .ovra...
  ovra_import_ovra | Importer un fichier .ovra... | Import a .ovra file...
  ---
  ovra_sign_file | Signer un fichier .ovra... | Sign a .ovra file...
  ---
  ovra_my_cert | Mon certificat laboratoire | My laboratory certificate
  ovra_request_cert | Demander un certificat... | Request a certificate...
  ovra_renew_cert | Renouveler le certificat | Renew certificate
  ---
  ovra_keyring_manage | Gérer les destinataires... | Manage recipients...
  ovra_export_encrypted | Exporter chiffré pour un destinataire... | Export encrypted for recipient...
  ---
  ovra_v13_credits | Crédits OVRA v1.3 & origine... | OVRA v1.3 credits & origin...
menu_help | Aide | Help
  documentation | Documentation | Documentation
  tutorials | Tutoriels interactifs | Interactive tutorials
  keyboard_shortcuts | Raccourcis clavier | Keyboard shortcuts
  ---
  check_updates | Vérifier les mises à jour | Check for updates
  changelog | Changelog / Nouveautés | Changelog / News
  ---
  report_bug | Signaler un bug | Report a bug
  contact_support | Contacter le support | Contact support
  ---
  training_videos | Vidéos de formation | Training videos
  community_forum | Forum communauté | Community forum
  ---
  about | À propos de Veltara | About Veltara
  license | Licence d'utilisation | License
)txt";

// One parsed line of the outline. The id also keeps a trailing "[ ]" mark, and for separators and
// the standard editing entries it holds the whole text, such as "---" or "[cut]", with both labels
// left empty.
struct OutlineLine {
  std::string indent, id, fr, en;
};

// Turns the outline text into lines in bar order. For "  save | Enregistrer | Save" the indent is
// two blanks, the id is "save", and the rest splits at offset 11 into "Enregistrer" and "Save".
std::vector<OutlineLine> expected_outline() {
  std::vector<OutlineLine> lines;
  std::istringstream in(kFullBar);
  for (std::string text; std::getline(in, text);) {
    // The raw string starts with a line break, so the first line read is empty and must not become
    // an entry.
    if (text.empty()) continue;
    const auto start = text.find_first_not_of(' ');
    // The line must hold something other than blanks: with blanks alone, start would be npos and
    // the second substr would throw.
    OutlineLine line{text.substr(0, start), text.substr(start), "", ""};
    // Separators and bracketed entries have no divider and skip this block, which leaves their
    // labels empty.
    if (const auto bar = line.id.find(" | "); bar != std::string::npos) {
      // Taken before the id is shortened, because bar is an offset into the uncut text. The 3
      // skips the blank, the bar and the blank of the divider.
      const auto rest = line.id.substr(bar + 3);
      line.id = line.id.substr(0, bar);
      const auto second = rest.find(" | ");
      line.fr = rest.substr(0, second);
      // A labelled line must give both languages, since this offset counts on a second divider
      // having been found.
      line.en = rest.substr(second + 3);
    }
    lines.push_back(line);
  }
  return lines;
}

// Appends one text line per node, depth first, so that a parent comes just before its children as
// in the outline. The format has to stay identical to what the comparison rebuilds from the
// outline, down to the blanks. A node kind without a case here would add no line, and the lists
// would then differ in length.
void render(const std::vector<MenuNode>& nodes, const std::string& indent,
            std::vector<std::string>& out) {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case MenuNode::Kind::item:
        // The mark comes between id and label. A checkable item that is already checked renders as
        // "[x]", which the outline never contains, so a freshly built bar with a check set would
        // fail the comparison.
        out.push_back(indent + node.id + (node.checkable ? node.checked ? " [x]" : " [ ]" : "") +
                      " | " + node.label);
        break;
      case MenuNode::Kind::submenu:
        out.push_back(indent + node.id + " | " + node.label);
        // Two more blanks per level, the same step as in the outline: import_csv, inside
        // import_data inside menu_file, ends up with four.
        render(node.children, indent + "  ", out);
        break;
      case MenuNode::Kind::separator:
        out.push_back(indent + "---");
        break;
      case MenuNode::Kind::cut:
        // The standard editing entries print a fixed word and not their label, so their line is
        // the same in both languages.
        out.push_back(indent + "[cut]");
        break;
      case MenuNode::Kind::copy:
        out.push_back(indent + "[copy]");
        break;
      case MenuNode::Kind::paste:
        out.push_back(indent + "[paste]");
        break;
      case MenuNode::Kind::select_all:
        out.push_back(indent + "[select_all]");
        break;
    }
  }
}

// Starts the recursion at the top level with no indent and returns the collected lines.
std::vector<std::string> render(const platform::MenuModel& bar) {
  std::vector<std::string> lines;
  render(bar, "", lines);
  return lines;
}

// Module test that says yes to every name, so that no conditional submenu is left out of the bar.
bool all_open(std::string_view) {
  return true;
}

// Lists the ids of the top level only, in bar order, without going into the submenus.
std::vector<std::string> top_ids(const platform::MenuModel& bar) {
  std::vector<std::string> ids;
  for (const auto& node : bar) ids.push_back(node.id);
  return ids;
}

// Rebuilds each expected line with the label of one language, so one outline serves both passes:
// the save line becomes "  save | Enregistrer" for French and "  save | Save" for English.
// Comparing whole lists covers order, nesting, separators and check marks together with the texts.
TEST(MenuBar, WithEveryModuleOpenHoldsTheWholeCatalogueInFrenchAndInEnglish) {
  for (const bool english : {false, true}) {
    std::vector<std::string> expected;
    for (const auto& line : expected_outline()) {
      const auto& label = english ? line.en : line.fr;
      // The divider is added only when there is a label, to match how separators and standard
      // entries are rendered.
      expected.push_back(line.indent + line.id + (label.empty() ? "" : " | " + label));
    }
    EXPECT_EQ(render(build_menu_bar(english ? "en" : "fr", all_open)), expected)
        << (english ? "English" : "French");
  }
}

// Any language other than the exact string "en" gives French, including other cases, a leading
// blank and the empty string. Nothing is trimmed or folded before the comparison.
TEST(MenuBar, OnlyExactlyEnSelectsEnglish) {
  const struct {
    const char* language;
    std::vector<std::string> titles;  // File, Edit, View, Help
  } cases[] = {
      {"en", {"File", "Edit", "View", "Help"}},
      {"fr", {"Fichier", "Édition", "Affichage", "Aide"}},
      {"de", {"Fichier", "Édition", "Affichage", "Aide"}},
      {"En", {"Fichier", "Édition", "Affichage", "Aide"}},
      {"EN", {"Fichier", "Édition", "Affichage", "Aide"}},
      {" en", {"Fichier", "Édition", "Affichage", "Aide"}},
      {"", {"Fichier", "Édition", "Affichage", "Aide"}},
  };
  for (const auto& c : cases) {
    const auto bar = build_menu_bar(c.language, all_open);
    std::vector<std::string> titles;
    for (const auto& node : bar) {
      // These four submenus appear whatever modules are open. They are collected in bar order, so
      // each case has to list its titles in that order too.
      if (node.id == "menu_file" || node.id == "menu_edit" || node.id == "menu_view" ||
          node.id == "menu_help") {
        titles.push_back(node.label);
      }
    }
    EXPECT_EQ(titles, c.titles) << "language \"" << c.language << "\"";
  }
}

// Checks the kind, order and shortcut of the standard editing entries in both languages. The
// shortcuts must not change with the language, which is why one expected list serves both passes.
TEST(MenuBar, EditSubmenuCarriesTheStandardEditingItemsWithTheirShortcuts) {
  for (const char* language : {"fr", "en"}) {
    const auto bar = build_menu_bar(language, all_open);
    const auto edit =
        std::find_if(bar.begin(), bar.end(), [](const MenuNode& n) { return n.id == "menu_edit"; });
    // Has to be fatal, since the iterator is dereferenced just below.
    ASSERT_NE(edit, bar.end());
    std::vector<std::pair<MenuNode::Kind, platform::KeyCombo>> standard;
    for (const auto& child : edit->children) {
      // Leaves out undo, redo and preferences, which are plain items with labels of their own,
      // along with the separators around them.
      if (child.kind == MenuNode::Kind::item || child.kind == MenuNode::Kind::separator) continue;
      EXPECT_TRUE(child.label.empty()) << "the toolkit names the standard items";
      standard.emplace_back(child.kind, child.shortcut);
    }
    const std::vector<std::pair<MenuNode::Kind, platform::KeyCombo>> expected = {
        {MenuNode::Kind::cut, {.control = true, .key = "x"}},
        {MenuNode::Kind::copy, {.control = true, .key = "c"}},
        {MenuNode::Kind::paste, {.control = true, .key = "v"}},
        {MenuNode::Kind::select_all, {.control = true, .key = "a"}},
    };
    EXPECT_EQ(standard, expected) << language;
  }
}

// Opens one module or a few at a time and checks that just the matching submenus join the fixed
// ones, each at its proper place in the bar.
TEST(MenuBar, ConditionalSubmenusFollowTheModuleTest) {
  const std::vector<std::string> unconditional = {"menu_file",      "menu_edit",       "menu_view",
                                                  "menu_tools",     "menu_automation", "menu_data",
                                                  "menu_standards", "menu_elements",   "menu_crm",
                                                  "menu_community", "menu_help"};
  // Builds an expected bar by inserting ids into the unconditional list. Each position refers to
  // the list as already extended: in the "qel and plugins" case, menu_qel goes to 5, ahead of
  // menu_data, and menu_plugins then goes to 6, between the two. Position 10 is the place right
  // before menu_help when nothing else has been added.
  const auto with = [&](const std::vector<std::pair<std::ptrdiff_t, std::string>>& extra) {
    auto ids = unconditional;
    for (const auto& [pos, id] : extra) ids.insert(ids.begin() + pos, id);
    return ids;
  };
  // Either OVRA name alone is enough to show the one OVRA submenu. The unrelated case uses names
  // close to the real ones, such as "QEL" for "qel", to show that they must match exactly and with
  // the same case.
  const struct {
    const char* name;
    std::set<std::string> open;
    std::vector<std::string> submenus;
  } cases[] = {
      {"none", {}, unconditional},
      {"vantor", {"vantor_basic"}, with({{1, "menu_vantor"}})},
      {"analysis", {"simulation_3d_basic"}, with({{3, "menu_analysis"}})},
      {"qel and plugins", {"qel", "plugins"}, with({{5, "menu_qel"}, {6, "menu_plugins"}})},
      {"user", {"multi_user"}, with({{10, "menu_user"}})},
      {"protection", {"aes_db_encryption"}, with({{10, "menu_protection"}})},
      {"ovra signing", {"ovra_signing"}, with({{10, "menu_ovra"}})},
      {"ovra verify", {"ovra_verify"}, with({{10, "menu_ovra"}})},
      {"unrelated module", {"vantor", "QEL", "ovra"}, unconditional},
  };
  for (const auto& c : cases) {
    // Records each module name the builder asks about, in the order of the questions.
    std::vector<std::string> asked;
    const auto bar = build_menu_bar("fr", [&](std::string_view module) {
      asked.emplace_back(module);
      return c.open.contains(std::string(module));
    });
    EXPECT_EQ(top_ids(bar), c.submenus) << c.name;
    // The list of questions is checked only in the case where every answer is no, because there a
    // yes to the first OVRA name cannot affect whether the second is asked.
    if (c.open.empty()) {
      // One question per conditional submenu, in bar order; both for the OVRA one.
      EXPECT_EQ(asked, (std::vector<std::string>{"vantor_basic", "simulation_3d_basic", "qel",
                                                 "plugins", "multi_user", "aes_db_encryption",
                                                 "ovra_signing", "ovra_verify"}));
    }
  }
  // Eleven unconditional submenus plus seven conditional ones: Vantor, analysis, QEL, plugins,
  // user, protection and OVRA.
  EXPECT_EQ(build_menu_bar("en", all_open).size(), 18u);
}

// The tables themselves.

TEST(MenuCatalogue, OutlineIsWellFormedAndEveryIdIsUniqueAcrossTheBar) {
  // One set for items and submenus together, because a click is passed on with just a window and
  // an id, so the id alone must tell which entry was meant.
  std::set<std::string> ids;
  // Stands for the level above the bar, so the first row has to be at depth 0. It passes through
  // the last clause of the check, since there is no submenu before it.
  int previous_depth = -1;
  EntryKind previous_kind = EntryKind::item;
  for (const auto& row : catalogue()) {
    // The catalogue is a flat list whose nesting comes from the depth column. A row may go one
    // level deeper only right after a submenu, and may return up by any number of levels. After a
    // submenu at depth 1 a row at depth 2 is fine, but after an item at depth 1 it is an error.
    const bool opens_level = row.depth == previous_depth + 1 && previous_kind == EntryKind::submenu;
    EXPECT_TRUE(row.depth <= previous_depth || opens_level ||
                (row.depth == 0 && previous_depth < 0))
        << (row.id ? row.id : "(entry)") << " at depth " << row.depth;
    if (row.depth == 0) {
      // The bar itself holds submenus only, with no loose item or separator at the top level.
      EXPECT_EQ(row.kind, EntryKind::submenu);
    }
    if (row.gated()) {
      // A module condition may stand only on a top-level submenu, so a gate covers a whole menu
      // and never a single entry inside it.
      EXPECT_EQ(row.depth, 0) << row.id;
    }
    if (row.kind == EntryKind::item || row.kind == EntryKind::submenu) {
      // Fatal because the insert below builds a std::string from the id, which is undefined for a
      // null pointer.
      ASSERT_NE(row.id, nullptr);
      EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    }
    previous_depth = row.depth;
    previous_kind = row.kind;
  }
}

// Compares the label keys the catalogue asks for with those the label table defines. Equal sets
// mean that no entry falls back to showing its key and that no label is left over.
TEST(MenuCatalogue, EveryLabelKeyHasBothLabelsAndEveryLabelIsUsed) {
  std::set<std::string> keys_used;
  for (const auto& row : catalogue()) {
    if (row.kind == EntryKind::item || row.kind == EntryKind::submenu) {
      // A set, so entries may share a label key without failing the test. In the label table
      // below, a repeated key is an error.
      keys_used.emplace(row.key());
    }
  }
  std::set<std::string> keys_defined;
  for (const auto& row : label_rows()) {
    EXPECT_TRUE(keys_defined.insert(row.key).second) << "label key twice: " << row.key;
    // Tests the first character of each text, so an empty label fails. Both pointers must be
    // non-null.
    EXPECT_TRUE(*row.fr && *row.en) << row.key;
  }
  EXPECT_EQ(keys_used, keys_defined);
}

// Some entries take their text from a key that differs from their id: import_csv uses "from_csv"
// and vantor uses "veltara_vantor". An unknown key comes back unchanged, so a missing label would
// show as its key on screen and not as a blank.
TEST(MenuLabels, KeysDifferFromIdsForSixItemsAndUnknownKeysReadAsThemselves) {
  const Labels fr("fr"), en("en");
  EXPECT_EQ(fr.get("export_results"), "Exporter résultats...");
  EXPECT_EQ(en.get("from_csv"), "From CSV");
  EXPECT_EQ(fr.get("veltara_vantor"), "Veltara Vantor");
  EXPECT_EQ(fr.get("no_such_key"), "no_such_key");
  EXPECT_EQ(en.get(""), "");
  // The item `export` shows the label of `export_results`, not a label of its own.
  EXPECT_EQ(fr.get("export"), "export");
}

}  // namespace
}  // namespace veltara::menu
