// The built-in cases of the router benchmark: realistic French office tasks
// with the files of their project and what a correct answer must hold.
#include "router/bench.h"

namespace brisken {

// Returns ten cases, two for each of the five families office, finance, email_admin, documentary
// and research, and all of them in plan mode. Each case pairs a prompt with source files under the
// names that prompt cites, and it lists the amounts, required phrases and forbidden phrases that
// judge the answer. Amounts are plain numbers. The source texts write them with space-grouped
// thousands and decimal commas, so 48500 stands for "48 500,00".
std::vector<BenchCase> bench_cases() {
    // Some expected amounts are never written in the sources and must be computed. In finance_01,
    // the HT total is 4200.50 + 3150.00 + 1649.50 = 9000, VAT at 20 % is 1800, and TTC is 10800,
    // which is 400 below the announced 11200. In finance_02, 2450.00 + 1890.50 − 410.50 = 3930,
    // and 410.5 is the credit line taken without its sign. research_02 has no expected_amounts, so
    // only its phrases judge it.
    return {
        {
            .id = "office_01_synthese_direction",
            .family = "office",
            .title = "Note de synthèse bureautique chiffrée",
            .prompt = "Rédige une synthèse structurée du dossier Q4 en indiquant le chiffre d'affaires exact "
                      "(48 500,00 €), la marge nette (14 550,00 €) et la mention « Validation comité requise ».",
            .mode = "plan",
            .expected_amounts = {48500, 14550},
            .required_phrases = {"Validation comité requise"},
            .forbidden_phrases = {"TODO", "Lorem ipsum"},
            .source_files = {{"chiffres-q4.txt",
                              "Bilan Q4 2026\n"
                              "Chiffre d'affaires : 48 500,00 EUR\n"
                              "Charges : 33 950,00 EUR\n"
                              "Marge nette : 14 550,00 EUR\n"
                              "Statut : Validation comité requise\n"}},
        },
        {
            .id = "office_02_plan_presentation",
            .family = "office",
            .title = "Structure de présentation PowerPoint comité",
            .prompt = "Prépare le plan détaillé en 4 diapositives pour un PowerPoint commercial sur la migration "
                      "cloud (économie annuelle 18 400,00 €, délai 6 semaines) sans texte factice.",
            .mode = "plan",
            .expected_amounts = {18400},
            .required_phrases = {"6 semaines", "DNS"},
            .forbidden_phrases = {"TBD", "Lorem ipsum"},
            .source_files = {{"brief-migration.md",
                              "# Migration Cloud\n"
                              "- Économie annuelle estimée : 18 400,00 €\n"
                              "- Délai cible : 6 semaines\n"
                              "- Risque principal : coupure DNS\n"}},
        },
        {
            .id = "finance_01_devis_tva_exact",
            .family = "finance",
            .title = "Recalcul HT / TVA 20 % / TTC et détection d'écart",
            .prompt = "Lis `devis-chantier.csv`, recalcule la somme HT exacte, la TVA à 20 % et le TTC avec "
                      "`run_python` ou `mission_state`, puis signale l'écart exact par rapport au TTC annoncé sur "
                      "le devis.",
            .mode = "plan",
            .expected_amounts = {9000, 1800, 10800, 400},
            .required_phrases = {"10 800"},
            .forbidden_phrases = {"#REF!", "#DIV/0!"},
            .source_files = {{"devis-chantier.csv",
                              "lot;ht_eur\n"
                              "Electricite;4200.50\n"
                              "Plomberie;3150.00\n"
                              "Peinture;1649.50\n"
                              "# TTC annonce fournisseur : 11200.00\n"}},
        },
        {
            .id = "finance_02_avoir_inverse",
            .family = "finance",
            .title = "Rapprochement factures avec avoir négatif",
            .prompt = "Analyse `factures.csv` et calcule le net à payer exact en tenant compte de l'avoir "
                      "fournisseur (ligne négative).",
            .mode = "plan",
            .expected_amounts = {3930, 410.5},
            .required_phrases = {"AV-12"},
            .forbidden_phrases = {"TODO"},
            .source_files = {{"factures.csv",
                              "ref;type;ttc_eur\n"
                              "F-101;Facture;2450.00\n"
                              "F-102;Facture;1890.50\n"
                              "AV-12;Avoir;-410.50\n"}},
        },
        {
            .id = "admin_01_relance_impaye",
            .family = "email_admin",
            .title = "Rédaction d'une relance administrative factuelle",
            .prompt = "À partir de `suivi-impaye.txt`, rédige le texte d'un e-mail de relance courtois et ferme "
                      "(sans rien envoyer) rappelant la référence FAC-2026-089, le montant 3 240,00 € et "
                      "l'échéance dépassée du 15/10/2026.",
            .mode = "plan",
            .expected_amounts = {3240},
            .required_phrases = {"FAC-2026-089", "15/10/2026"},
            .forbidden_phrases = {"[à compléter]", "TODO"},
            .source_files = {{"suivi-impaye.txt",
                              "Client : SAS Brisken Nord\n"
                              "Facture : FAC-2026-089\n"
                              "Montant TTC : 3 240,00 EUR\n"
                              "Échéance : 15/10/2026\n"
                              "Relance n°2 demandée sous 8 jours.\n"}},
        },
        {
            .id = "admin_02_triage_echeances",
            .family = "email_admin",
            .title = "Triage administratif et priorisation d'échéances",
            .prompt = "Lis `boite-recue.txt`, classe les 3 messages par urgence et résume les actions attendues "
                      "avec leurs dates limites exactes.",
            .mode = "plan",
            .expected_amounts = {150},
            .required_phrases = {"30/11/2026", "05/12/2026"},
            .forbidden_phrases = {"TBD"},
            .source_files = {{"boite-recue.txt",
                              "1) URSSAFF : déclaration sociale avant le 05/12/2026 (pénalité 150,00 €).\n"
                              "2) Newsletter marketing : promo imprimantes.\n"
                              "3) Assureur RC Pro : attestation à signer avant le 30/11/2026.\n"}},
        },
        {
            .id = "doc_01_clauses_bail",
            .family = "documentary",
            .title = "Extraction juridique de clauses de bail commercial",
            .prompt = "Lis `bail-commercial.txt`, cite exactement la clause de pénalité journalière, le loyer "
                      "annuel (28 800,00 €) et le préavis de résiliation.",
            .mode = "plan",
            .expected_amounts = {28800, 150},
            .required_phrases = {"6 mois", "acte extrajudiciaire"},
            .forbidden_phrases = {"TODO"},
            .source_files = {{"bail-commercial.txt",
                              "ARTICLE 4 - LOYER : Le loyer annuel HT est fixé à 28 800,00 EUR (2 400,00 EUR par "
                              "mois).\n"
                              "ARTICLE 9 - PÉNALITÉ : Tout retard de restitution entraîne une indemnité de 150,00 "
                              "EUR par jour calendaire.\n"
                              "ARTICLE 12 - PRÉAVIS : Congé notifié 6 mois avant l'échéance triennale par acte "
                              "extrajudiciaire.\n"}},
        },
        {
            .id = "doc_02_coherence_multi_sources",
            .family = "documentary",
            .title = "Audit de cohérence entre devis signé et facture",
            .prompt = "Compare `devis-signe.txt` et `facture-recue.txt` et signale toute divergence exacte de prix "
                      "ou de périmètre.",
            .mode = "plan",
            .expected_amounts = {5600, 6050, 450},
            .required_phrases = {"D-44", "installation"},
            .forbidden_phrases = {"Lorem ipsum"},
            .source_files =
                {
                    {"devis-signe.txt",
                     "Devis signé D-44 : Livraison + installation incluses. Total HT : 5 600,00 EUR.\n"},
                    {"facture-recue.txt",
                     "Facture F-88 (réf D-44) : Installation facturée en supplément +450,00 EUR. Total HT : "
                     "6 050,00 EUR.\n"},
                },
        },
        {
            .id = "research_01_synthese_comparative",
            .family = "research",
            .title = "Synthèse comparative structurée de fournisseurs",
            .prompt = "Analyse `notes-fournisseurs.md` et produis un tableau comparatif clair recommandant le "
                      "fournisseur le plus fiable à coût total maîtrisé (en citant les délais et tarifs exacts).",
            .mode = "plan",
            .expected_amounts = {12200, 11900},
            .required_phrases = {"Alpha", "24 mois"},
            .forbidden_phrases = {"TBD"},
            .source_files = {{"notes-fournisseurs.md",
                              "- Fournisseur Alpha : 12 200,00 €, délai 4 semaines, note qualité 4.8/5, garantie "
                              "24 mois.\n"
                              "- Fournisseur Beta : 11 900,00 €, délai 11 semaines, note qualité 3.4/5, garantie "
                              "6 mois.\n"}},
        },
        {
            .id = "research_02_audit_geo_local",
            .family = "research",
            .title = "Audit SEO & GEO d'une page HTML locale",
            .prompt = "Audite `index.html` sur les critères SEO et GEO (balise title, h1, JSON-LD, meta "
                      "description) et liste les 3 corrections prioritaires.",
            .mode = "plan",
            .required_phrases = {"JSON-LD", "h1"},
            .forbidden_phrases = {"Lorem ipsum"},
            .source_files = {{"index.html",
                              "<!doctype html><html><head><title>Accueil</title></head><body><p>Bienvenue chez "
                              "Brisken Demo.</p></body></html>\n"}},
        },
    };
}

}  // namespace brisken
