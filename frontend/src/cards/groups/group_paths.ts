// The paths of the groups requests, each id URL-encoded so that no id can
// reach another path of the server.
const id = (value: string | number) => encodeURIComponent(String(value));

export const groupPaths = {
  list: "/v1/groups",
  waiting: "/v1/groups/invitations",
  join: "/v1/groups/join",
  group: (group: string) => `/v1/groups/${id(group)}`,
  apps: (group: string) => `/v1/groups/${id(group)}/apps`,
  app: (group: string, owner: string, app: number | string) => `/v1/groups/${id(group)}/apps/${id(owner)}/${id(app)}`,
  thumb: (group: string, owner: string, app: number | string) =>
    `/v1/groups/${id(group)}/apps/${id(owner)}/${id(app)}/thumb`,
  invites: (group: string) => `/v1/groups/${id(group)}/invites`,
  invite: (group: string, invite: string | number) => `/v1/groups/${id(group)}/invites/${id(invite)}`,
  leave: (group: string) => `/v1/groups/${id(group)}/members/me`,
  member: (group: string, member: string | number) => `/v1/groups/${id(group)}/members/${id(member)}`,
  invitation: (invitation: string | number) => `/v1/groups/invitations/${id(invitation)}`,
  request: (request: string | number) => `/v1/groups/requests/${id(request)}`,
};
