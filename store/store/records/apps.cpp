#include "store/store/records/apps.hpp"

#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<AppSummary> read_app_summary(const ojson& v) { return read_record<AppSummary>(v); }

Result<Ranked> read_ranked(const ojson& v) {
  Ranked r;
  FieldReader f(v, "Ranked", 0, 0, Form::object);
  read_fields(f, r.app);
  f.take("score", r.score, Presence::required);
  return f.finish(std::move(r));
}

Result<AppsQuery> read_apps_query(const ojson& v) { return read_record<AppsQuery>(v); }
Result<AppsPage> read_apps_page(const ojson& v) { return read_record<AppsPage>(v); }
Result<AppInfo> read_app_info(const ojson& v) { return read_record<AppInfo>(v); }

ojson to_json(const AppSummary& v) { return write_record(v); }

ojson to_json(const Ranked& v) {
  ojson o = ojson::object();
  write_fields(o, v.app);
  o["score"] = write_value(v.score);
  return o;
}

ojson to_json(const AppsQuery& v) { return write_record(v); }
ojson to_json(const AppsPage& v) { return write_record(v); }
ojson to_json(const AppInfo& v) { return write_record(v); }

}  // namespace doskel::store
