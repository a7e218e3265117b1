/*
 * Decides what kind of personal data a column holds in two separate ways, by its name and by
 * sampled values. A name is split by name_words, and kind_from_words tests the words, their joined
 * form and neighbouring pairs against word lists in a fixed order where the first hit wins.
 * column_name_kind puts the settings' allow and protect lists around that result.
 * column_kind_from_values uses the name only as a key and lets the privacy detectors vote on the
 * strings found there. The functions keep no state between calls.
 */
#include "core/privacy/column_kind.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/privacy/detectors.hpp"
#include "core/privacy/name_words.hpp"

namespace doskel::core::privacy {
namespace {

using List = std::span<const std::string_view>;

// Entries of the word lists are compared whole with each word of a name and with all its words
// joined, so singular and plural forms need an entry each.
constexpr std::string_view kEmailWords[] = {"email", "emails", "mail", "correio", "courriel"};
constexpr std::string_view kIbanWords[] = {"iban",           "nib",         "kontonummer",
                                           "rekeningnummer", "bankaccount", "accountnumber"};
// A pair entry is two words with exactly one space between, as pair_in builds them. Pairs are
// found inside longer names: the words "customer", "bank", "account" hit "bank account" here,
// while the joined "customerbankaccount" equals no entry of kIbanWords.
constexpr std::string_view kIbanPairs[] = {"account number", "bank account",    "numero conta",
                                           "conta bancaria", "cuenta bancaria", "numero cuenta"};
constexpr std::string_view kCardWords[] = {"cardnumber", "creditcard", "pan"};
constexpr std::string_view kCardPairs[] = {"card number", "credit card", "cc number", "numero cartao",
                                           "numero tarjeta"};
constexpr std::string_view kIdWords[] = {"nif",          "nipc",
                                         "vat",          "tin",
                                         "ssn",          "nie",
                                         "dni",          "cif",
                                         "bsn",          "niss",
                                         "nss",          "passport",
                                         "passaporte",   "pasaporte",
                                         "taxid",        "contribuinte",
                                         "steuernummer", "steuerid",
                                         "curp",         "nationalid",
                                         "idcard",       "cc_number_citizen",
                                         "bi",           "rg",
                                         "cpf",          "sofinummer"};
constexpr std::string_view kIdPairs[] = {"tax id",
                                         "tax number",
                                         "tax no",
                                         "national id",
                                         "id card",
                                         "identity card",
                                         "social security",
                                         "seguranca social",
                                         "cartao cidadao",
                                         "citizen card",
                                         "numero contribuinte",
                                         "numero fiscal",
                                         "vat number",
                                         "driving licence",
                                         "driving license",
                                         "drivers license",
                                         "carta conducao",
                                         "documento identidad"};
constexpr std::string_view kPhoneWords[] = {
    "phone", "phones",    "telephone", "tel",   "telefone", "telemovel", "telefono",    "telefoon", "mobile",
    "cell",  "cellphone", "movil",     "handy", "fax",      "gsm",       "phonenumber", "mobil"};
constexpr std::string_view kBirthWords[] = {"birth",      "birthday",       "birthdate",      "dob",
                                            "nascimento", "nacimiento",     "geburtsdatum",   "geboortedatum",
                                            "naissance",  "datanascimento", "fechanacimiento"};
constexpr std::string_view kBirthPairs[] = {"data nascimento", "date birth", "fecha nacimiento"};
constexpr std::string_view kIpWords[] = {"ip", "ipaddress", "ipv4", "ipv6"};
constexpr std::string_view kIpPairs[] = {"ip address", "remote addr"};
constexpr std::string_view kPostalWords[] = {"zip", "zipcode",      "postcode", "postal",   "postalcode",
                                             "plz", "postleitzahl", "cp",       "codpostal"};
constexpr std::string_view kPostalPairs[] = {"codigo postal", "cod postal", "post code"};
constexpr std::string_view kAddressWords[] = {
    "address",   "addresses", "addr",       "morada",           "moradas", "endereco",
    "enderecos", "direccion", "domicilio",  "adresse",          "adres",   "anschrift",
    "street",    "rua",       "calle",      "strasse",          "straat",  "rue",
    "address1",  "address2",  "residencia", "localidade_morada"};
constexpr std::string_view kNameWords[] = {
    "firstname", "lastname",  "surname", "surnames", "fullname", "username", "apelido",    "apelidos",
    "apellido",  "apellidos", "prenom",  "vorname",  "nachname", "voornaam", "achternaam", "middlename"};
// These words do not say whose name it is, so kind_from_words accepts them only together with an
// entry of kPersonWords in the column or the table.
constexpr std::string_view kGenericNameWords[] = {"name", "names", "nome", "nombre", "nom", "naam"};
constexpr std::string_view kPersonWords[] = {
    "first",       "last",         "full",         "given",        "family",     "middle",      "maiden",
    "customer",    "customers",    "client",       "clients",      "cliente",    "clientes",    "user",
    "users",       "utilizador",   "utilizadores", "usuario",      "usuarios",   "employee",    "employees",
    "funcionario", "funcionarios", "empleado",     "empleados",    "person",     "persons",     "people",
    "pessoa",      "pessoas",      "persona",      "personas",     "contact",    "contacts",    "contacto",
    "contactos",   "contato",      "contatos",     "member",       "members",    "socio",       "socios",
    "patient",     "patients",     "paciente",     "pacientes",    "student",    "students",    "aluno",
    "alunos",      "alumno",       "alumnos",      "staff",        "owner",      "owners",      "guest",
    "guests",      "hospede",      "hospedes",     "kunde",        "kunden",     "klant",       "klanten",
    "mitarbeiter", "medewerker",   "medewerkers",  "worker",       "workers",    "driver",      "drivers",
    "author",      "authors",      "teacher",      "teachers",     "professor",  "professores", "doctor",
    "doctors",     "medico",       "medicos",      "buyer",        "seller",     "tenant",      "tenants",
    "inquilino",   "inquilinos",   "beneficiary",  "beneficiario", "holder",     "titular",     "responsavel",
    "responsable", "candidate",    "candidates",   "candidato",    "candidatos", "lead",        "leads",
    "subscriber",  "subscribers",  "account",      "accounts"};
constexpr std::string_view kFreeTextWords[] = {
    "notes",       "note",        "notas",       "nota",          "comment",     "comments",  "comentario",
    "comentarios", "observacoes", "observacao",  "observaciones", "observacion", "obs",       "remarks",
    "remark",      "bemerkung",   "bemerkungen", "opmerking",     "opmerkingen", "message",   "messages",
    "mensagem",    "mensagens",   "mensaje",     "mensajes",      "body",        "anotacoes", "anotacao",
    "diagnosis",   "diagnostico", "complaint",   "queixa",        "reclamacao"};

// The whole word must be equal, so the entry "ip" does not hit "shipping".
bool in(List list, std::string_view word) { return std::find(list.begin(), list.end(), word) != list.end(); }

// The words stay in the order of the name, which pair_in depends on. Whoever builds one must fill
// `joined` before calling any_in.
struct NameWords {
  std::vector<std::string> words;
  std::string joined;

  // Some word, or the joined name, is an entry of the list.
  bool any_in(List list) const {
    // The joined form catches a name that was split where the list has one word: "credit" and
    // "card" are no entries of kCardWords, but "creditcard" is.
    return in(list, joined) ||
           std::any_of(words.begin(), words.end(), [&](const auto& w) { return in(list, w); });
  }
  // Two consecutive words form an entry of the list.
  bool pair_in(List list) const {
    // Written as i + 1 because size() - 1 would wrap around for an empty vector. A single word
    // forms no pair.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (in(list, words[i] + " " + words[i + 1])) return true;
    return false;
  }
};

bool has_person_word(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const auto& w) { return in(kPersonWords, w); });
}

// The order of the tests settles names that fit several kinds: "email address" stops at Email and
// "ip address" at Ip, before kAddressWords could make either an Address. Moving a test can
// therefore change results. The table matters only for the generic name words.
std::optional<PrivacyKind> kind_from_words(std::optional<std::string_view> table, std::string_view column) {
  NameWords n{name_words(column), {}};
  if (n.words.empty()) return std::nullopt;
  for (const auto& w : n.words) n.joined += w;
  // The substring test finds "email" in a name that came as one word, such as "useremail", which
  // equals no entry.
  if (n.any_in(kEmailWords) || n.joined.find("email") != std::string::npos) return PrivacyKind::Email;
  if (n.any_in(kIbanWords) || n.pair_in(kIbanPairs)) return PrivacyKind::Iban;
  if (n.any_in(kCardWords) || n.pair_in(kCardPairs)) return PrivacyKind::Card;
  if (n.any_in(kIdWords) || n.pair_in(kIdPairs)) return PrivacyKind::Id;
  // Only "phone" is looked for inside longer words, as in "homephone". A short entry such as "tel"
  // must be a whole word, or "hotel" would count.
  if (n.any_in(kPhoneWords) || n.joined.find("phone") != std::string::npos) return PrivacyKind::Phone;
  if (n.any_in(kBirthWords) || n.pair_in(kBirthPairs)) return PrivacyKind::Birth;
  if (n.any_in(kIpWords) || n.pair_in(kIpPairs)) return PrivacyKind::Ip;
  if (n.any_in(kPostalWords) || n.pair_in(kPostalPairs)) return PrivacyKind::Postal;
  if (n.any_in(kAddressWords)) return PrivacyKind::Address;
  if (n.any_in(kNameWords)) return PrivacyKind::Name;
  const bool generic =
      std::any_of(n.words.begin(), n.words.end(), [](const auto& w) { return in(kGenericNameWords, w); });
  // The person word may stand in the column or in the table. "customer name" is a Name in any
  // table, while "name" is one in "customers" and gives nothing in "products".
  if (generic &&
      ((n.words.size() > 1 && has_person_word(n.words)) || (table && has_person_word(name_words(*table)))))
    return PrivacyKind::Name;
  // Free text is tested last so that a more definite word wins: "email message" has already
  // returned Email.
  if (n.any_in(kFreeTextWords)) return PrivacyKind::Text;
  return std::nullopt;
}

}  // namespace

// The column and table are lower-cased but the entries are compared as they are, so an entry must
// already be in lower case to match. An entry without a dot covers the column in every table.
bool name_listed(const std::vector<std::string>& list, std::optional<std::string_view> table,
                 std::string_view column) {
  const std::string col = unicode_lower_lossy(column);
  const std::optional<std::string> tab = table ? std::optional(unicode_lower_lossy(*table)) : std::nullopt;
  for (const auto& entry : list) {
    // The first dot splits the entry and everything after it is taken as the column:
    // "customers.email" gives "customers" and "email".
    const auto dot = entry.find('.');
    if (dot == std::string::npos) {
      if (entry == col) return true;
      continue;
    }
    const std::string_view t = std::string_view(entry).substr(0, dot);
    const std::string_view c = std::string_view(entry).substr(dot + 1);
    // An entry that names a table cannot match while the table is unknown.
    if (c != col || !tab) continue;
    if (*tab == t) return true;
    // Takes the entry's table as the last part of a qualified name. For "public.customers" and
    // "customers" the sizes are 16 and 9, so the character at 16 - 9 - 1 = 6 must be the dot,
    // which keeps "oldcustomers" out. The size test comes first because the index could wrap
    // around without it.
    if (tab->size() > t.size() && tab->ends_with(t) && (*tab)[tab->size() - t.size() - 1] == '.') return true;
  }
  return false;
}

// The allow list is asked first and wins when a column is on both lists. An allowed column and an
// unrecognised one both return no kind, so the result alone does not tell them apart.
std::optional<PrivacyKind> column_name_kind(const PrivacySettings& settings,
                                            std::optional<std::string_view> table, std::string_view column) {
  if (name_listed(settings.allow, table, column)) return std::nullopt;
  const auto found = kind_from_words(table, column);
  // A protected column whose name is not recognised still gets a kind, Value; a recognised one
  // keeps its more exact kind.
  if (name_listed(settings.protect, table, column)) return found.value_or(PrivacyKind::Value);
  return found;
}

// Rows that are not objects, missing keys, values that are not strings and blank strings are
// passed over without counting, so more than 50 rows may be visited.
std::optional<PrivacyKind> column_kind_from_values(const nlohmann::json& rows, std::string_view column) {
  constexpr std::size_t kMaxSamples = 50;
  // This lookup is exact, case included, unlike the lower-cased comparison in name_listed.
  const std::string key(column);
  std::size_t samples = 0;
  // `first_vote` is the index of the sample that gave the kind its first vote.
  struct Tally {
    std::size_t votes = 0;
    std::size_t first_vote = 0;
  };
  std::map<PrivacyKind, Tally> tallies;
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (samples == kMaxSamples) break;
    if (!row.is_object()) continue;
    auto entry = row.find(key);
    if (entry == row.end() || !entry->is_string()) continue;
    const std::string& raw = entry->get_ref<const std::string&>();
    // Trimmed so that padding around a value does not fail the whole-sample test below.
    const std::string_view sample = trim_unicode_space(raw);
    if (sample.empty()) continue;
    // Counted before the detectors run, so a sample that none of them accepts still weighs against
    // the winner.
    const std::size_t index = samples++;
    for (const auto& detector : privacy_detectors()) {
      const auto span = detector_find(detector, sample);
      // The match must cover the whole sample; an address inside a sentence casts no vote.
      if (!span || span->begin != 0 || span->end != sample.size()) continue;
      // detector_find leaves the check to its caller. A failed check goes on to the next detector
      // instead of dropping the sample.
      if (detector.check && !detector.check(sample)) continue;
      // try_emplace stores the index only for a new kind, so later votes leave `first_vote` alone.
      // The break below limits each sample to one vote.
      auto [it, fresh] = tallies.try_emplace(detector.kind, Tally{0, index});
      ++it->second.votes;
      break;
    }
  }
  if (tallies.empty()) return std::nullopt;
  auto best = tallies.begin();
  for (auto it = tallies.begin(); it != tallies.end(); ++it)
    if (it->second.votes > best->second.votes ||
        (it->second.votes == best->second.votes && it->second.first_vote > best->second.first_vote))
      best = it;
  // The winner needs three fifths of the samples, tested in whole numbers: 30 of 50 passes with
  // 150 >= 150, 29 fails with 145. Two kinds with equal votes hold at most half each, so a tie
  // returns nothing.
  if (best->second.votes * 5 >= samples * 3) return best->first;
  return std::nullopt;
}

}  // namespace doskel::core::privacy
