// English texts of the award label actions of the awards view.
export const awardLabelsEn: Record<string, string> = {
  "awl.rescan": "Rescan",
  "awl.reference": "Reference",
  "awl.assign": "Assign to {n} selected",
};
